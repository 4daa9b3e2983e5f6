// Streaming dictation through the whole application in process: the
// simulated microphone plays a WAV, the realtime worker the application
// installs streams the growing recording to the vendor's stand-in on loopback
// TLS, the finishing step takes its transcript (or goes to batch when the
// vendor falls silent), and the text lands in the simulated field.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "macos/finishing/finishing_world.h"
#include "macos/realtime/deepgram_realtime.h"
#include "macos/realtime/realtime_session.h"
#include "speech_socket/state.h"
#include "support/debug_lines.h"
#include "support/realtime_vendors.h"

namespace quendle::macos {
namespace {

using namespace std::chrono_literals;
using quendle::testing::RealtimeConnection;
using quendle::testing::RealtimeFrame;
using quendle::testing::RealtimeReply;
using quendle::testing::RealtimeScript;
using quendle::testing::RealtimeStandIn;
using quendle::testing::RecordedRequest;
using testing::eventually;
using testing::FinishingWorld;
using Connections = std::vector<RealtimeConnection>;

struct Vendor {
    std::string name;      // as in the service's paths
    std::string provider;  // the dictation provider setting
    std::string worker;    // the worker's thread
    std::string sessions_path;
    std::string batch_path;
    std::vector<std::string> hosts;
    std::function<std::unique_ptr<RealtimeStandIn>()> stand_in;
    std::function<RealtimeScript(const std::string& text)> transcribing;
    RealtimeScript stalling;  // silent once the stream has started
};

void PrintTo(const Vendor& vendor, std::ostream* out) {
    *out << vendor.name;
}

std::vector<Vendor> vendors() {
    namespace t = quendle::testing;
    RealtimeScript speechmatics_stalling;
    speechmatics_stalling.on_start = {
        RealtimeReply::message(t::speechmatics::recognition_started()), RealtimeReply::silence()};
    RealtimeScript deepgram_stalling;
    deepgram_stalling.on_open = {RealtimeReply::silence()};
    return {
        {"speechmatics",
         "speechmatics_streaming",
         "quendle-speechmatics-realtime",
         t::kSpeechmaticsSessionsPath,
         t::kSpeechmaticsBatchPath,
         {"eu2.rt.speechmatics.com", "global.rt.speechmatics.com"},
         [] { return std::make_unique<t::SpeechmaticsStandIn>(); },
         t::SpeechmaticsStandIn::transcribing,
         speechmatics_stalling},
        {"deepgram",
         "deepgram_streaming",
         "quendle-deepgram-realtime",
         t::kDeepgramSessionsPath,
         t::kDeepgramBatchPath,
         {"api.deepgram.com"},
         [] { return std::make_unique<t::DeepgramStandIn>(); },
         t::DeepgramStandIn::transcribing,
         deepgram_stalling},
    };
}

// The vendor on loopback under its production host names, reached through
// the speech socket's resolver seam with its CA as the extra root. A base of
// the world, so the socket state outlasts every thread the world waits for.
struct VendorOnLoopback {
    explicit VendorOnLoopback(const Vendor& row)
        : stand_in(row.stand_in()), socket_state(options(row)), installed(socket_state) {}

    speech_socket::SocketStateOptions options(const Vendor& row) const {
        speech_socket::SocketStateOptions o;
        std::vector<ConnectTo> connect_to;
        for (const auto& host : row.hosts)
            connect_to.push_back(ConnectTo{host, 443, "127.0.0.1", stand_in->port()});
        o.resolver = speech_socket::system_resolver(connect_to);
        o.extra_ca_pem = stand_in->ca_pem();
        return o;
    }

    std::unique_ptr<RealtimeStandIn> stand_in;
    speech_socket::SocketState socket_state;
    speech_socket::ScopedSocketState installed;
};

// The finishing world with the vendor's streaming provider and the realtime
// workers in their slots as the application installs them.
struct RealtimeWorld : VendorOnLoopback, FinishingWorld {
    explicit RealtimeWorld(const Vendor& row) : VendorOnLoopback(row) {
        (void)config::DICTATION_SETTINGS().set_dictation_provider(row.provider);
        control.speechmatics_realtime = run_speechmatics_realtime;
        control.deepgram_realtime = [](const RealtimeJob& job) {
            return run_deepgram_realtime(job);
        };
    }
    ~RealtimeWorld() {
        // A silent vendor holds its worker until its connections drop.
        stand_in.reset();
        (void)config::DICTATION_SETTINGS().set_dictation_provider("speechmatics");
    }

    std::vector<RecordedRequest> completions() {
        std::vector<RecordedRequest> out;
        const std::regex pattern(quendle::testing::kCompletionPattern);
        for (auto& request : client.service.requests())
            if (std::regex_match(request.path, pattern)) out.push_back(std::move(request));
        return out;
    }
};

std::string audio(const RealtimeConnection& connection) {
    std::string bytes;
    for (const auto& frame : connection.frames)
        if (frame.kind == RealtimeFrame::Kind::binary) bytes += frame.data;
    return bytes;
}

class RealtimeEndToEnd : public ::testing::TestWithParam<Vendor> {};

TEST_P(RealtimeEndToEnd, TheStreamedTranscriptLandsInTheFieldAndIsConfirmed) {
    const Vendor& row = GetParam();
    RealtimeWorld w(row);
    w.stand_in->set_default_script(row.transcribing("streamed words"));
    ASSERT_TRUE(w.record_and_stop(1500ms));
    // The step waits for the worker on virtual time, which stands still
    // until the worker has sent its outcome.
    ASSERT_TRUE(eventually([&] { return w.spawner.running(row.worker) == 0; }));
    // The vendor heard the whole recording, header aside, once.
    const auto recordings = w.recordings();
    ASSERT_EQ(recordings.size(), 1u);
    std::ifstream file(recordings[0], std::ios::binary);
    const std::string recorded(std::istreambuf_iterator<char>(file), {});
    const auto connections = w.stand_in->connections();
    ASSERT_EQ(connections.size(), 1u);
    const std::string streamed = audio(connections[0]);
    EXPECT_EQ(recorded.size() - streamed.size(), 44u);
    EXPECT_GT(streamed.size(), 40'000u);
    EXPECT_TRUE(recorded.ends_with(streamed));

    const auto state = w.settle();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["phase"], "result") << state->dump();
    EXPECT_EQ(w.field_text(), "streamed words");
    for (const char* path :
         {quendle::testing::kSpeechmaticsBatchPath, quendle::testing::kDeepgramBatchPath,
          quendle::testing::kWhisperBatchPath})
        EXPECT_EQ(w.uploads(path), 0u) << path;

    // The result and its confirmation carry the session's transcription id.
    const auto sessions = w.client.service.requests(row.sessions_path);
    ASSERT_EQ(sessions.size(), 1u);
    const auto id = w.client.service.realtime().transcription_id(
        sessions[0].header("idempotency-key").value_or(""));
    ASSERT_TRUE(id);
    EXPECT_EQ(state->value("resultId", std::string()), *id);
    const auto completions = w.completions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].path,
              "/v1/audio/" + row.name + "/realtime/transcriptions/" + *id + "/complete");
    EXPECT_EQ(completions[0].bearer(), w.client.stored()->access_token);
    EXPECT_EQ(completions[0].json()["text"], "streamed words");
}

TEST_P(RealtimeEndToEnd, AVendorThatFallsSilentLeavesTheTranscriptToBatch) {
    const Vendor& row = GetParam();
    RealtimeWorld w(row);
    w.stand_in->set_default_script(row.stalling);
    std::optional<Json> state;
    bool worker_held = false;
    const std::string log = quendle::testing::debug_lines([&] {
        if (!w.record_and_stop(1500ms)) return;
        if (!w.stand_in->wait_until(
                [](const Connections& c) { return !c.empty() && c[0].upgraded; }))
            return;
        // Virtual time passes the step's wait while the vendor holds the worker.
        if (!eventually([&] {
                if (w.uploads(row.batch_path.c_str()) > 0) return true;
                if (w.clock.sleeping() > 0) w.clock.advance(kTranscriptionResendWait);
                return false;
            }))
            return;
        worker_held = w.spawner.running(row.worker) == 1;
        w.stand_in.reset();
        state = w.settle();
    });
    ASSERT_TRUE(state) << log;
    EXPECT_TRUE(worker_held);
    EXPECT_EQ((*state)["phase"], "result") << state->dump();
    EXPECT_EQ(w.field_text(), "hello there");
    EXPECT_EQ(w.uploads(row.batch_path.c_str()), 1u);
    EXPECT_TRUE(w.completions().empty());
    EXPECT_NE(
        log.find("native dictation: realtime unavailable: no answer within 20 s; using batch"),
        std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Vendors, RealtimeEndToEnd, ::testing::ValuesIn(vendors()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quendle::macos
