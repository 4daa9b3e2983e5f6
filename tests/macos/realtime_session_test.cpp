/*
 * Checks two parts of the realtime session without a network: the choice between a primary and a
 * refinement stream, and the worker's path from account check to session request to error text.
 * The selection cases feed ready-made outcomes through threads that have already been given their
 * answer. The worker cases replace sending with a seam that records the built request and replays
 * a queued response, so a test sets its answers first, calls run() and then inspects the requests.
 */
#include "macos/realtime_session.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quendle::macos {
namespace {

using desktop_auth::NativeHttpResponse;
using desktop_auth::NativeRequestBuilder;

// The language is "en" whatever the text, even for "你好"; the selection cases state whether a
// stream was English only through the bool beside the transcription.
NativeTranscription transcription(const std::string& id, const std::string& text) {
    return {id, text, {"en"}, "en", std::nullopt};
}

// The future is taken before the task moves into the thread, because a moved-from packaged_task
// has no state left to give one. The outcome is captured by value, so the thread does not depend
// on the caller's argument.
ChannelThread finished_thread(ChannelOutcome outcome) {
    std::packaged_task<ChannelOutcome()> task([outcome] { return outcome; });
    ChannelThread thread;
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
        bool cancelled;
    };
    // The refinement wins only when the primary succeeded in English only and the refinement
    // itself succeeded. In the first two rows it cannot be used, so it is cancelled although it
    // has a result; in the last row its failure falls back to the primary's "hello".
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
        // A fresh flag for each row, since a cancel left from an earlier row would hide a missing
        // one.
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto chosen = select_native_stream(c.primary, finished_thread(c.refinement), cancel, clock);
        EXPECT_EQ(chosen ? chosen.value().text : chosen.error(), c.expected) << c.name;
        EXPECT_EQ(cancel->load(), c.cancelled) << c.name;
    }
}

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
        seams.send = [this](const NativeCredentials&, const NativeRequestBuilder& builder)
            -> Result<NativeHttpResponse, desktop_auth::Error> {
            // The builder needs a client to build with, but nothing is sent through it.
            auto client = desktop_auth::HttpClient::create(desktop_auth::network_client_options());
            requests.push_back(builder(*client.value()).value());
            // A test must queue one answer for each send it expects; front() on an empty vector is
            // undefined.
            const auto answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
    }
    Result<NativeTranscription, std::string> run() {
        // The stop flag is already set and a.wav is not created, as these runs end with an error
        // at the account check or the session answer.
        return run_speechmatics_realtime_with({}, "https://api.example.com/", "en",
                                              (dir.path() / "a.wav").string(),
                                              std::make_shared<std::atomic<bool>>(true), seams);
    }
    SpeechmaticsWorkerSeams seams;
    bool owner_current = true;
    std::vector<std::string> terms{"Quendle"};
    std::vector<NativeHttpResponse> answers;
    std::vector<desktop_auth::HttpRequest> requests;
};

TEST_F(WorkerTest, OwnerChangedBeforeTheRequestSendsNothing) {
    owner_current = false;
    EXPECT_EQ(run().error(), "account_changed");
    EXPECT_TRUE(requests.empty());
}

TEST_F(WorkerTest, SessionRequestAndHttpErrors) {
    // The code in the error body decides here: NO_SPEECH becomes "no_speech". The 500 below has a
    // body that is not JSON and falls back to "server".
    answers = {{422, R"({"error":{"code":"NO_SPEECH"}})"}};
    EXPECT_EQ(run().error(), "no_speech");
    ASSERT_EQ(requests.size(), 1u);
    // The origin was given with a trailing slash, yet the joined address has a single one.
    EXPECT_EQ(requests[0].url, "https://api.example.com/v1/audio/speechmatics/realtime/sessions");
    EXPECT_EQ(requests[0].method, "POST");
    bool keyed = false;
    for (const auto& header : requests[0].headers)
        keyed |= header.name == "Idempotency-Key" && header.value == "key-1";
    EXPECT_TRUE(keyed);

    answers = {{500, "oops"}};
    EXPECT_EQ(run().error(), "server");
}

TEST_F(WorkerTest, EveryCallOfTheBuilderReadsTheTermsAnew) {
    auto builder = build_speechmatics_session_request("https://api.example.com", "en", "key-1",
                                                      seams.keyterms, seams.output_locale);
    auto client = desktop_auth::HttpClient::create(desktop_auth::network_client_options());
    const auto first = builder(*client.value()).value();
    // The key terms seam reads this member through the fixture, so the change reaches a builder
    // that was made earlier.
    terms = {"Other"};
    const auto second = builder(*client.value()).value();
    EXPECT_NE(first.body, second.body);
    EXPECT_NE(second.body.find("Other"), std::string::npos);
}

}  // namespace
}  // namespace quendle::macos
