/*
 * Drives the Speechmatics worker from session request to transcript, and the choice between a
 * primary and a refinement stream, without a network. The worker tests queue HTTP answers, run
 * against a scripted fake socket, and compare the returned text or error with the requests built
 * and the diagnostics written. A session answer, fresh or prepared earlier, opens the channel; if
 * it has a ticket, an activation request goes out as well and can still void the transcript.
 * Answers are used up in order, so a test queues one for each request it expects.
 */
#include "macos/realtime/realtime_session.h"

#include <gtest/gtest.h>

#include "realtime_fake_peer.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quendle::macos {
namespace {

using desktop_auth::NativeHttpResponse;
using desktop_auth::NativeRequestBuilder;
using testing::diagnostics_of;
using testing::FakeSocket;
using testing::kEnd;
using testing::kStarted;
using testing::Peer;
using testing::text;
using testing::words;

// A session answer of the maker's service; a ticket when given.
std::string session_answer(std::optional<std::string> ticket = std::nullopt) {
    SortedJson data = {
        {"id", "tr_1"},
        {"realtime",
         {{"url", "wss://eu2.rt.speechmatics.com/v2"}, {"token", "tok"}, {"language", "en"}}}};
    // An empty string is still a ticket here; nullopt alone leaves the field out.
    if (ticket) data["preparation_ticket"] = *ticket;
    return SortedJson{{"data", data}}.dump();
}

std::string header(const HttpRequest& request, const std::string& name) {
    for (const auto& h : request.headers)
        if (h.name == name) return h.value;
    return "";
}

// The languages are en whatever the text is; whether a transcript counts as English only is told
// by the second field of ChannelResult.
NativeTranscription transcription(const std::string& id, const std::string& text) {
    return {id, text, {"en"}, "en", std::nullopt};
}

ChannelThread finished_thread(ChannelOutcome outcome) {
    std::packaged_task<ChannelOutcome()> task([outcome] { return outcome; });
    ChannelThread thread;
    // The future has to be taken before the task moves into the thread. The thread is returned
    // joinable, so it must be joined or detached before it is destroyed.
    thread.result = task.get_future();
    thread.thread = std::thread(std::move(task));
    return thread;
}

class SessionTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    testing::ScopedEnv xdg{"XDG_STATE_HOME", (dir.path() / "state").string()};
    VirtualClock clock;
};

TEST_F(SessionTest, Selection) {
    struct Case {
        const char* name;
        ChannelOutcome primary;
        ChannelOutcome refinement;
        std::string expected;  // the chosen text, or the error
        // The refinement's cancel flag after the choice: set when the primary outcome stands
        // without waiting for it.
        bool cancelled;
    };
    // A failed primary, or one not English only, decides alone, and a good refinement does not
    // change that. An English primary waits for the refinement: "Hello." replaces "hello", and if
    // the refinement fails, "hello" stays and the error is not passed on.
    const std::vector<Case> cases = {
        {"primary failed", make_err(std::string("没有识别到语音")),
         ChannelResult{transcription("r", "refined"), true}, "没有识别到语音", true},
        {"primary not English only", ChannelResult{transcription("p", "你好"), false},
         ChannelResult{transcription("r", "refined"), true}, "你好", true},
        {"refinement succeeded", ChannelResult{transcription("p", "hello"), true},
         ChannelResult{transcription("r", "Hello."), true}, "Hello.", false},
        {"refinement failed", ChannelResult{transcription("p", "hello"), true},
         make_err(std::string("refinement_cancelled")), "hello", false},
    };
    for (const auto& c : cases) {
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto chosen = select_native_stream(c.primary, finished_thread(c.refinement), cancel, clock);
        EXPECT_EQ(chosen ? chosen.value().text : chosen.error(), c.expected) << c.name;
        EXPECT_EQ(cancel->load(), c.cancelled) << c.name;
    }
    // One record per row that had a primary transcript, under its id.
    EXPECT_EQ(
        diagnostics_of(dir.path() / "state", "p"),
        (std::vector<std::string>{
            R"(selection {"reason":"primary_not_english_only","selected":"melia-1"})",
            R"(selection {"reason":"english_refinement_succeeded","refinement_wait_ms":0,"selected":"enhanced"})",
            R"(selection {"reason":"english_refinement_failed","refinement_wait_ms":0,"selected":"melia-1"})"}));
}

// Replaces the worker's outside contacts with fields a test can set, such as the owner check, the
// vocabulary, the HTTP answers and the socket peer. The default peer ends with "hello world", so a
// test needs to queue just the HTTP side.
class WorkerTest : public SessionTest {
  protected:
    WorkerTest() {
        seams.clock = &clock;
        seams.owner_is_current = [this](const auto&) { return owner_current; };
        seams.credentials = [] {
            return Result<NativeCredentials, dictation_state::Coded>(
                NativeCredentials{std::nullopt, "account-1"});
        };
        seams.keyterms = [this] { return terms; };
        seams.output_locale = [] { return std::optional<std::string>(); };
        seams.idempotency_key = "key-1";
        // The authorized request as the service client makes it: one resend
        // after a 401.
        seams.send = [this](const NativeCredentials&, const NativeRequestBuilder& builder)
            -> Result<NativeHttpResponse, desktop_auth::Error> {
            return desktop_auth::send_with_unauthorized_replay(
                "token", true,
                [&](const std::string&) -> Result<NativeHttpResponse, desktop_auth::Error> {
                    auto client = HttpClient::create(network_client_options());
                    requests.push_back(builder(*client.value()).value());
                    // Copied before the erase, which would leave a reference dangling. The queue
                    // must hold an answer for each attempt, a resend included.
                    const auto answer = answers.front();
                    answers.erase(answers.begin());
                    return answer;
                },
                [](const std::string&) -> Result<std::string, desktop_auth::Error> {
                    return std::string("token-2");
                });
        };
        peer.on_start = {text(kStarted)};
        peer.on_end = {text(words("hello world", {"en", "en"})), text(kEnd)};
        seams.channel.clock = &clock;
        // The channel has its own owner check, kept true here, so owner_current reaches the
        // worker's check alone.
        seams.channel.owner_is_current = [](const auto&) { return true; };
        seams.channel.connect =
            [this](const std::string&, const std::string&,
                   const std::string&) -> Result<std::unique_ptr<RealtimeSocket>, std::string> {
            return std::unique_ptr<RealtimeSocket>(std::make_unique<FakeSocket>(peer, clock));
        };
    }
    Result<NativeTranscription, std::string> run() {
        // The base URL ends in a slash, yet the tests expect a single one before v1, so the worker
        // has to drop it.
        return run_speechmatics_realtime_with({}, "https://api.example.com/", "en",
                                              testing::write_wav(dir.path() / "a.wav", 640),
                                              std::make_shared<std::atomic<bool>>(true), seams);
    }
    Peer peer;
    SpeechmaticsWorkerSeams seams;
    bool owner_current = true;
    std::vector<std::string> terms{"Quendle"};
    std::vector<NativeHttpResponse> answers;
    std::vector<HttpRequest> requests;
};

TEST_F(WorkerTest, OwnerChangedBeforeTheRequestSendsNothing) {
    // No answer is queued: the owner check has to come before the first send.
    owner_current = false;
    EXPECT_EQ(run().error(), "account_changed");
    EXPECT_TRUE(requests.empty());
}

TEST_F(WorkerTest, SessionRequestAndHttpErrors) {
    // The error code in the body decides here: NO_SPEECH becomes no_speech. In the second run the
    // body holds no code, and the 500 comes out as server.
    answers = {{422, R"({"error":{"code":"NO_SPEECH"}})"}};
    EXPECT_EQ(run().error(), "no_speech");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "https://api.example.com/v1/audio/speechmatics/realtime/sessions");
    EXPECT_EQ(requests[0].method, "POST");
    bool keyed = false;
    for (const auto& header : requests[0].headers)
        keyed |= header.name == "Idempotency-Key" && header.value == "key-1";
    EXPECT_TRUE(keyed);

    EXPECT_NE(diagnostics_of(dir.path() / "state", "key-1")[2].find(
                  R"(session_http_error {"channel":"session","metrics":{"http_status":422})"),
              std::string::npos);

    answers = {{500, "oops"}};
    EXPECT_EQ(run().error(), "server");
}

TEST_F(WorkerTest, UnauthorizedIsResentWithTheSameKeyAndARebuiltBody) {
    answers = {{401, ""}, {200, session_answer()}};
    seams.keyterms = [this] {
        // The user edits the vocabulary while the first attempt is answered.
        auto now = terms;
        terms = {"Quendle", "Resent"};
        // Returns the list as it was before the edit, so the first body lacks Resent and the
        // second, built again for the resend, has it. The key stays the same across both.
        return now;
    };
    auto result = run();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value(),
              (NativeTranscription{"tr_1", "hello world", {"en"}, "en", std::nullopt}));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(header(requests[0], "Idempotency-Key"), "key-1");
    EXPECT_EQ(header(requests[1], "Idempotency-Key"), "key-1");
    EXPECT_EQ(requests[0].body.find("Resent"), std::string::npos);
    EXPECT_NE(requests[1].body.find("Resent"), std::string::npos);
}

TEST_F(WorkerTest, AFailedActivationDiscardsTheTranscript) {
    answers = {{200, session_answer("ticket-1")}, {500, ""}};
    // The channel itself ends well with the default peer; the 500 on the ticket's activation is
    // what turns the result into an error.
    EXPECT_EQ(run().error(), "preparation_activation_failed");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].url, "https://api.example.com/v1/audio/speechmatics/realtime/activate");
    EXPECT_EQ(requests[1].body, R"({"preparation_ticket":"ticket-1"})");
    EXPECT_EQ(header(requests[1], "Idempotency-Key"), "");
    // Written by the activation thread while the channel writes its own.
    const auto records = diagnostics_of(dir.path() / "state", "tr_1");
    // Counted rather than looked up by index, because two threads write under tr_1 and their order
    // is not fixed.
    EXPECT_EQ(std::ranges::count(records, R"(activated {"duration_ms":0,"http_status":500})"), 1);
}

TEST_F(WorkerTest, AnyTicketStartsAnActivationWhetherPreparedOrFresh) {
    struct Case {
        const char* name;
        std::optional<std::string> prepared;  // the pre-warmed answer taken
        std::vector<NativeHttpResponse> answers;
        std::vector<std::string> paths;  // the requests sent, in order
        bool cache_hit;
    };
    const std::string sessions = "https://api.example.com/v1/audio/speechmatics/realtime/sessions";
    const std::string activate = "https://api.example.com/v1/audio/speechmatics/realtime/activate";
    // What matters is whether a ticket is present, not where the answer came from. An empty ticket
    // still brings an activation. A prepared answer saves the session request, so without a ticket
    // no HTTP request is made at all.
    const std::vector<Case> cases = {
        {"fresh without a ticket", std::nullopt, {{200, session_answer()}}, {sessions}, false},
        {"fresh with an empty ticket",
         std::nullopt,
         {{200, session_answer("")}, {200, "{}"}},
         {sessions, activate},
         false},
        {"prepared with a ticket", session_answer("t"), {{200, "{}"}}, {activate}, true},
        {"prepared without a ticket", session_answer(), {}, {}, true},
    };
    for (const auto& c : cases) {
        // A directory per row, since the rows share one key and the count of four records below
        // must cover a single run.
        testing::TempDir home;
        testing::ScopedEnv state("XDG_STATE_HOME", home.path().string());
        requests.clear();
        answers = c.answers;
        seams.take_prepared = [&c] { return c.prepared; };
        auto result = run();
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        std::vector<std::string> paths;
        for (const auto& request : requests) paths.push_back(request.url);
        EXPECT_EQ(paths, c.paths) << c.name;
        const auto records = diagnostics_of(home.path(), "key-1");
        ASSERT_EQ(records.size(), 4u) << c.name;
        EXPECT_NE(records[2].find(std::string(R"("metrics":{"cache_hit":)") +
                                  (c.cache_hit ? "true" : "false") + "}"),
                  std::string::npos)
            << c.name << ": " << records[2];
        // The fourth record ties the key to the transcription id, under which other records of the
        // run are filed.
        EXPECT_NE(records[3].find(std::string(R"("metrics":{"cache_hit":)") +
                                  (c.cache_hit ? "true" : "false") +
                                  R"(,"dual_stream":false,"keyterms_count":1,"packet_bytes":1280,)"
                                  R"("transcription_id":"tr_1"})"),
                  std::string::npos)
            << c.name << ": " << records[3];
    }
}

TEST_F(WorkerTest, EveryCallOfTheBuilderReadsTheTermsAnew) {
    // The terms are handed over as a function, not as a list, so one builder can see a change made
    // between two calls. The resend after a 401 relies on this.
    auto builder = build_speechmatics_session_request("https://api.example.com", "en", "key-1",
                                                      seams.keyterms, seams.output_locale);
    auto client = HttpClient::create(network_client_options());
    const auto first = builder(*client.value()).value();
    terms = {"Other"};
    const auto second = builder(*client.value()).value();
    EXPECT_NE(first.body, second.body);
    EXPECT_NE(second.body.find("Other"), std::string::npos);
}

}  // namespace
}  // namespace quendle::macos
