// The Deepgram worker over a real secure WebSocket: the Deepgram stand-in on
// loopback TLS under its production host name, reached through the speech
// socket's resolver seam with the stand-in's CA as the extra root.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "desktop_auth/profile.h"
#include "macos/realtime/deepgram_realtime.h"
#include "native_dictation/audio_file_writer.h"
#include "speech_socket/state.h"
#include "support/debug_lines.h"
#include "support/desktop_client_harness.h"
#include "support/realtime_vendors.h"

namespace quendle::macos {
namespace {

using dictation_state::CapturedOwner;
using dictation_state::Coded;
using testing::RealtimeConnection;
using testing::RealtimeFrame;
using testing::RealtimeReply;
using testing::RealtimeScript;
using testing::StandInResponse;
using Connections = std::vector<RealtimeConnection>;
namespace dg = testing::deepgram;

constexpr char kHost[] = "api.deepgram.com";

// Text frames are left out, so the closing CloseStream message never disturbs a comparison with an
// exact number of audio bytes.
std::uint64_t audio_bytes(const RealtimeConnection& connection) {
    std::uint64_t total = 0;
    for (const auto& frame : connection.frames)
        if (frame.kind == RealtimeFrame::Kind::binary) total += frame.data.size();
    return total;
}

class DeepgramOverTls : public ::testing::Test {
  protected:
    // socket_options() reads the port and the CA of vendor here, so vendor has to be declared, and
    // so constructed, before socket_state_.
    DeepgramOverTls() : socket_state_(socket_options()), installed_(socket_state_) {}

    // Ports 443 and 80 of the vendor's host both lead to the stand-in, so a
    // connection that was not refused would show in its log.
    speech_socket::SocketStateOptions socket_options() {
        speech_socket::SocketStateOptions o;
        o.resolver =
            speech_socket::system_resolver({ConnectTo{kHost, 443, "127.0.0.1", vendor.port()},
                                            ConnectTo{kHost, 80, "127.0.0.1", vendor.port()}});
        o.extra_ca_pem = vendor.ca_pem();
        return o;
    }

    // The service's answer is given; everything after it is real.
    DeepgramWorkerSeams seams(const std::string& url, const std::string& token = "dgt_1") {
        // Seams for a worker whose session request is already answered. The url and token given
        // here are what the worker reads from that answer, so a test picks the address and the
        // credential it connects with.
        DeepgramWorkerSeams s;
        s.clock = &clock;
        s.owner_is_current = [](const CapturedOwner&) { return true; };
        s.credentials = [] {
            return Result<NativeCredentials, Coded>(NativeCredentials{std::nullopt, "acct-1"});
        };
        // The session id sits beside the realtime object, which holds the url and token.
        const std::string answer = dump_json(
            Json{{"data", {{"id", "tr_dg"}, {"realtime", {{"url", url}, {"token", token}}}}}});
        // The answer is captured by value because the callback runs after this function has
        // returned. The builder is ignored, so no HTTP request goes out.
        s.send = [answer](const NativeCredentials&, const desktop_auth::NativeRequestBuilder&) {
            return Result<desktop_auth::NativeHttpResponse, desktop_auth::Error>(
                desktop_auth::NativeHttpResponse{200, answer});
        };
        s.idempotency_key = "key-1";
        return s;
    }

    // Runs on the calling thread and returns only when the worker is done, which needs stop to be
    // raised: nothing else would raise it.
    Result<NativeTranscription, std::string> run(const DeepgramWorkerSeams& s) {
        return run_deepgram_realtime_with(CapturedOwner{"scope-1", testing::kServerId, 0},
                                          "https://svc.test", path, stop, s);
    }

    testing::DeepgramStandIn vendor;
    VirtualClock clock;
    testing::TempDir dir;
    std::string path = dir / "recording.wav";
    // Raised from the start, as if the recording had already ended; a test that streams has to
    // lower it before it starts the worker.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(true);
    // Order matters for these two: the installed scope refers to the state, so it is built after
    // it and destroyed before it.
    speech_socket::SocketState socket_state_;
    speech_socket::ScopedSocketState installed_;
};

// The url already has a query, so the audio parameters must be joined with "&" and model=nova-3
// must survive. The leading space in the token shows that it goes into the header unchanged:
// "Bearer" plus its separator plus " dgt_1" gives two spaces.
TEST_F(DeepgramOverTls, QueryAndHeader) {
    auto outcome = run(seams("wss://api.deepgram.com/v1/listen?model=nova-3", " dgt_1"));
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value().text, "hello world");
    const auto log = vendor.connections();
    // Fatal, because the lines below index the first connection.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].upgrade.target,
              "/v1/listen?model=nova-3&encoding=linear16&sample_rate=16000&channels=1");
    EXPECT_EQ(log[0].upgrade.header("authorization"), "Bearer  dgt_1");
    EXPECT_EQ(log[0].upgrade.header("host"), kHost);
    ASSERT_FALSE(log[0].frames.empty());
    // Even with no recording to send, the stream is closed with this message, and it is the last
    // frame.
    EXPECT_EQ(log[0].frames.back().data, R"({"type":"CloseStream"})");
}

TEST_F(DeepgramOverTls, NoTokenInClearAndNoRedirectFollowed) {
    struct Case {
        const char* name;
        const char* url;
        std::optional<StandInResponse> upgrade_answer;
        const char* error;
        // Connections this case adds to the log, not the total.
        std::size_t connections;
    };
    StandInResponse redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", "wss://api.deepgram.com/v1/elsewhere"}};
    StandInResponse refused;
    refused.status = 401;
    const Case cases[] = {
        {"plain ws", "ws://api.deepgram.com/v1/listen", std::nullopt, "Deepgram 流式连接地址无效",
         0},
        {"a redirect", "wss://api.deepgram.com/v1/listen", redirect,
         "无法连接 Deepgram 流式服务: http_302", 1},
        {"a refusal", "wss://api.deepgram.com/v1/listen", refused,
         "无法连接 Deepgram 流式服务: http_401", 1},
    };
    // The log is never cleared between cases, so the expected size runs 0, 1, 2.
    std::size_t seen = 0;
    for (const auto& c : cases) {
        if (c.upgrade_answer) {
            RealtimeScript script;
            script.http_answer = *c.upgrade_answer;
            vendor.script(script);
        }
        auto outcome = run(seams(c.url));
        ASSERT_FALSE(outcome.ok()) << c.name;
        EXPECT_EQ(outcome.error(), c.error) << c.name;
        seen += c.connections;
        EXPECT_EQ(vendor.connections().size(), seen) << c.name;
    }
}

// The resolver stays the same and only the extra root is missing, so the failure comes from the
// certificate check and not from an unreachable host. It also shows that the other tests really
// verify the peer.
TEST_F(DeepgramOverTls, TheStandInsCaIsNeeded) {
    speech_socket::SocketStateOptions o = socket_options();
    o.extra_ca_pem.clear();
    speech_socket::SocketState without_ca(o);
    // Takes the place of the state installed by the fixture while this test runs, and is undone
    // before without_ca is destroyed.
    speech_socket::ScopedSocketState installed(without_ca);
    auto outcome = run(seams("wss://api.deepgram.com/v1/listen"));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "无法连接 Deepgram 流式服务: tls");
}

TEST_F(DeepgramOverTls, AWholeDictation) {
    testing::DesktopClientHarness h;
    auto session = h.store_session();
    RealtimeScript script;
    // An interim result: "hel" must not appear in the final text.
    script.at_audio = {{1000, RealtimeReply::message(dg::results("hel", false))}};
    script.on_end = {RealtimeReply::message(dg::results("hello world", true, {"en"})),
                     RealtimeReply::message(dg::metadata())};
    vendor.script(script);

    // The url is only part of the canned answer, and that answer is dropped when send is replaced
    // below.
    DeepgramWorkerSeams s = seams("unused");
    // Capturing by reference is fine for the thread because it is joined before session goes out
    // of scope.
    s.send = [&](const NativeCredentials& credentials,
                 const desktop_auth::NativeRequestBuilder& builder) {
        return desktop_auth::send_authorized_request(testing::kServerId, credentials.legacy_token,
                                                     session.local_scope_id, credentials.account_id,
                                                     builder);
    };
    s.credentials = [&] {
        return Result<NativeCredentials, Coded>(
            NativeCredentials{std::nullopt, session.session_id});
    };
    s.keyterms = {"Quendle"};
    // Must come before the worker starts, or it would take the recording as finished.
    stop->store(false);

    // A backlog larger than one message, then a chunk as the recorder appends it.
    std::string backlog;
    // 102400 bytes in a pattern of period 253. As 253 is odd, blocks at power-of-two offsets do
    // not line up with the pattern, so lost or swapped messages show in the final comparison.
    for (int i = 0; i < 100 * 1024; ++i) backlog.push_back(static_cast<char>(i % 253));
    // 1280 bytes are 40 ms of 16 kHz, 16-bit mono audio.
    const std::string chunk(1280, '\7');
    // Starts as an error, so a worker that stored nothing is reported as "not run".
    Result<NativeTranscription, std::string> outcome = make_err(std::string("not run"));
    const std::string log = testing::debug_lines([&] {
        std::thread worker([&] {
            outcome = run_deepgram_realtime_with(
                CapturedOwner{session.local_scope_id, testing::kServerId, 0},
                desktop_auth::built_in_service_origin() + "/", path, stop, s);
        });
        // The file appears only after the worker started: no failure before.
        EXPECT_TRUE(vendor.wait_until([](const Connections& c) { return !c.empty(); }));
        // The temporary stream is closed at the end of the statement, which flushes the file
        // before the wait. The sizes in the header are unknown, as in a recording still being
        // written.
        std::ofstream(path, std::ios::binary)
            << qn::canonical_wav_header(16000, qn::kWavUnknownSize, qn::kWavUnknownSize) << backlog;
        // Waiting for the exact count makes sure the chunk is appended only after the whole
        // backlog was read and sent.
        const bool backlog_sent = vendor.wait_until([&](const Connections& c) {
            return !c.empty() && audio_bytes(c[0]) == backlog.size();
        });
        // Append mode keeps the header and backlog; a plain open would truncate them.
        std::ofstream(path, std::ios::binary | std::ios::app) << chunk;
        const bool chunk_sent = vendor.wait_until([&](const Connections& c) {
            return !c.empty() && audio_bytes(c[0]) == backlog.size() + chunk.size();
        });
        // Stop and join run whatever the waits returned. Leaving earlier would destroy a joinable
        // thread, which terminates the process.
        stop->store(true);
        worker.join();
        EXPECT_TRUE(backlog_sent);
        EXPECT_TRUE(chunk_sent);
    });

    ASSERT_TRUE(outcome.ok()) << outcome.error();
    const auto requests = h.service.requests(testing::kDeepgramSessionsPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"keyterms":["Quendle"]})");
    EXPECT_EQ(requests[0].header("idempotency-key"), "key-1");
    // The service keeps one transcription per key: asking again names it.
    const std::string id = parse_json(h.service.realtime().deepgram_session(requests[0]).body)
                               .value()["data"]["id"]
                               .get<std::string>();
    EXPECT_EQ(outcome.value(),
              (NativeTranscription{id, "hello world", {"en"}, std::string("en"), std::nullopt}));

    const auto connections = vendor.connections();
    ASSERT_EQ(connections.size(), 1u);
    std::string audio;
    std::vector<std::string> texts;
    for (const auto& frame : connections[0].frames) {
        if (frame.kind == RealtimeFrame::Kind::binary) {
            EXPECT_LE(frame.data.size(), kDeepgramMaxAudioMessage);
            audio += frame.data;
        } else if (frame.kind == RealtimeFrame::Kind::text) {
            texts.push_back(frame.data);
        }
    }
    // Equality also shows that the WAV header was not sent as audio and that the message limit
    // split the backlog without loss.
    EXPECT_EQ(audio, backlog + chunk);
    EXPECT_EQ(texts, std::vector<std::string>{R"({"type":"CloseStream"})"});
    EXPECT_NE(log.find("native dictation: Deepgram realtime finished in "), std::string::npos)
        << log;
}

}  // namespace
}  // namespace quendle::macos
