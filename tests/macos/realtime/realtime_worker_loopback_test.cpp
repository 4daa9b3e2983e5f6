// The Speechmatics worker end to end on loopback: the maker's service and the
// vendor are the stand-ins, reached over TLS with the test CA, the session's
// real host name kept by the resolver seam.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/http_client.h"
#include "desktop_auth/profile.h"
#include "macos/realtime/realtime_config.h"
#include "macos/realtime/realtime_session.h"
#include "realtime_fake_peer.h"
#include "support/realtime_vendors.h"
#include "support/scoped_env.h"
#include "support/service_stand_in.h"
#include "support/temp_dir.h"

namespace quendle::macos {
namespace {

using testing::RealtimeConnection;
using testing::RealtimeFrame;
using Connections = std::vector<RealtimeConnection>;

class WorkerOnLoopback : public ::testing::Test {
  protected:
    WorkerOnLoopback()
        : client_(HttpClient::create({service_.connect_to(), service_.ca_pem()}).value()),
          token_(service_.tokens().sign_in(testing::test_account("a1")).access_token),
          socket_state_(socket_options()),
          installed_(socket_state_) {
        seams.owner_is_current = [](const auto&) { return true; };
        seams.credentials = [] {
            return Result<NativeCredentials, dictation_state::Coded>(
                NativeCredentials{std::nullopt, "account-1"});
        };
        seams.send = [this](const NativeCredentials&,
                            const desktop_auth::NativeRequestBuilder& builder)
            -> Result<desktop_auth::NativeHttpResponse, desktop_auth::Error> {
            auto request = builder(*client_).value();
            request.headers.push_back({"Authorization", "Bearer " + token_});
            auto answer = client_->send(request);
            if (!answer) return make_err(desktop_auth::Error::make("network", "unreachable"));
            return desktop_auth::NativeHttpResponse{answer.value().status, answer.value().body};
        };
        seams.keyterms = [] { return std::vector<std::string>{}; };
        seams.output_locale = [] { return std::optional<std::string>(); };
        seams.idempotency_key = "key-1";
        seams.channel.owner_is_current = seams.owner_is_current;
    }

    speech_socket::SocketStateOptions socket_options() {
        speech_socket::SocketStateOptions o;
        std::vector<ConnectTo> connect_to;
        // Both hosts lead to the same loopback port, so the vendor's log can tell them apart only
        // by the Host header of the upgrade.
        for (const char* host : {"eu2.rt.speechmatics.com", "global.rt.speechmatics.com"})
            connect_to.push_back(ConnectTo{host, 443, "127.0.0.1", vendor_.port()});
        o.resolver = speech_socket::system_resolver(connect_to);
        o.extra_ca_pem = vendor_.ca_pem();
        return o;
    }

    // A WAV header followed by `samples` bytes, appended to as the recorder does.
    void append(std::size_t bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the caller goes on to raise the stop.
        std::ofstream(path_, std::ios::binary | std::ios::app) << std::string(bytes, '\x03');
    }

    // Blocks until the worker ends. A test that must act during the run needs a thread of its own,
    // and stop_ is the flag it shares with the worker.
    Result<NativeTranscription, std::string> run() {
        return run_speechmatics_realtime_with({}, desktop_auth::built_in_service_origin(), "en",
                                              path_, stop_, seams);
    }

    testing::TempDir dir_;
    testing::ScopedEnv xdg_{"XDG_STATE_HOME", (dir_.path() / "state").string()};
    testing::ServiceStandIn service_;
    testing::SpeechmaticsStandIn vendor_;
    std::unique_ptr<HttpClient> client_;
    std::string token_;
    speech_socket::SocketState socket_state_;
    speech_socket::ScopedSocketState installed_;
    // 3840 bytes of audio, which is three full frames of 1280.
    std::string path_ = testing::write_wav(dir_.path() / "a.wav", 3 * 1280);
    CancelFlag stop_ = std::make_shared<std::atomic<bool>>(false);
    SpeechmaticsWorkerSeams seams;
};

// Gives the audio frame sizes in the order of arrival; text frames are skipped, so the count is
// the number of audio messages.
std::vector<std::size_t> binary_sizes(const RealtimeConnection& connection) {
    std::vector<std::size_t> sizes;
    for (const auto& frame : connection.frames)
        if (frame.kind == RealtimeFrame::Kind::binary) sizes.push_back(frame.data.size());
    return sizes;
}

TEST_F(WorkerOnLoopback, StreamsWhileRecordingAndAnswersTheVendorsText) {
    vendor_.set_default_script(testing::SpeechmaticsStandIn::transcribing("hello from loopback"));
    std::thread recorder([this] {
        // The stop comes once the audio so far has arrived; the tail is short.
        vendor_.wait_until([](const Connections& log) {
            return !log.empty() && binary_sizes(log[0]).size() == 3;
        });
        // The tail goes in before the stop is raised. The other way round, the worker could see
        // the stop, read to the end of the file and finish without these 1000 bytes.
        append(1000);
        stop_->store(true);
    });
    auto result = run();
    // Joined before the first ASSERT, since an early return that destroys a joinable thread would
    // terminate the process.
    recorder.join();
    ASSERT_TRUE(result) << result.error();
    const auto sessions = service_.requests(testing::kSpeechmaticsSessionsPath);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].header("idempotency-key"), "key-1");
    EXPECT_EQ(result.value().text, "hello from loopback");
    EXPECT_FALSE(result.value().id.empty());
    EXPECT_EQ(result.value().language_code, "en");

    const auto log = vendor_.connections();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].upgrade.target.starts_with("/v2?jwt=")) << log[0].upgrade.target;
    EXPECT_EQ(log[0].upgrade.header("host"), "eu2.rt.speechmatics.com");
    // 3840 bytes from the fixture plus 1000 appended: three full frames, then the remainder sent
    // at its own length without padding.
    EXPECT_EQ(binary_sizes(log[0]), (std::vector<std::size_t>{1280, 1280, 1280, 1000}));
    EXPECT_EQ(log[0].frames.front().kind, RealtimeFrame::Kind::text);
    // Each text frame overwrites the one before, so the loop ends with the last text message the
    // worker sent.
    std::string end;
    for (const auto& frame : log[0].frames)
        if (frame.kind == RealtimeFrame::Kind::text) end = frame.data;
    // The sequence number counts audio frames: three of 1280 bytes and the short one make 4.
    EXPECT_EQ(end, R"({"last_seq_no":4,"message":"EndOfStream"})");

    std::vector<std::string> transport;
    // The records are read from the directory that XDG_STATE_HOME names for this fixture, so they
    // come from this run alone.
    for (const auto& record : testing::diagnostics_records(dir_.path() / "state"))
        if (record["event"] == "transport_ready") transport.push_back(record["id"]);
    EXPECT_EQ(transport, std::vector<std::string>{result.value().id});
}

TEST_F(WorkerOnLoopback, APreparedSessionIsActivatedWithItsTicket) {
    // Built from the same language, empty key terms and absent locale as the seams give, so the
    // preparation describes the session that run() will want.
    const std::string body = dump_json(speechmatics_realtime_session_body("en", {}, std::nullopt));
    HttpRequest request = json_post_request(
        desktop_auth::built_in_service_origin() + testing::kSpeechmaticsPreparationsPath, body);
    request.headers.push_back({"Authorization", "Bearer " + token_});
    const auto prepared = client_->send(request);
    ASSERT_TRUE(prepared.ok());
    ASSERT_EQ(prepared.value().status, 201);
    seams.take_prepared = [&] { return std::optional<std::string>(prepared.value().body); };
    // Raised before the run, so the worker finds a finished recording and no recorder thread is
    // needed.
    stop_->store(true);

    auto result = run();
    ASSERT_TRUE(result) << result.error();
    // The ticket takes the place of a new session: no request may reach the sessions path.
    EXPECT_TRUE(service_.requests(testing::kSpeechmaticsSessionsPath).empty());
    const std::string ticket =
        Json::parse(prepared.value().body)["data"]["preparation_ticket"].get<std::string>();
    EXPECT_EQ(service_.realtime().activated_tickets(), std::vector<std::string>{ticket});
}

TEST_F(WorkerOnLoopback, AStalledVendorEndsTheWorkerWithItsTimeout) {
    // RecognitionStarted never comes: every attempt waits its 10 s on virtual
    // time and the start timeout is not retried.
    testing::RealtimeScript silent;
    silent.on_start = {testing::RealtimeReply::silence()};
    vendor_.set_default_script(silent);
    VirtualClock clock;
    seams.channel.clock = &clock;
    // Each 5 ms of real time moves the virtual clock by 500 ms, so the 10 s wait passes in 20
    // steps, about a tenth of a second. The ticker runs until stop_ is set, which happens after
    // run() has returned; the worker therefore ends by its timeout and not by a stop.
    std::thread ticker([&] {
        while (!stop_->load()) {
            clock.advance(std::chrono::milliseconds(500));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto result = run();
    stop_->store(true);
    ticker.join();
    EXPECT_EQ(result.error(), "Speechmatics 流式识别启动超时");
    EXPECT_EQ(vendor_.connections().size(), 1u);
}

}  // namespace
}  // namespace quendle::macos
