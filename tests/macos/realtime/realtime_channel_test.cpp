/*
 * Checks the streaming recognition channel at three levels: single messages folded into the
 * recognition state, the start with its retries, and whole runs from a WAV file to a
 * transcription. A Peer holds both the script of the far side and the record of what it received,
 * and FakeSocket connects it to the code under test. Time is a virtual clock, so back-offs and
 * timeouts can be checked to the millisecond. Whole runs go through RunChannel::run(), so the peer
 * script, stop flag and connect time must be set before that call, and the peer and the
 * diagnostics are read after it.
 */
#include "macos/realtime/realtime_channel.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "realtime_fake_peer.h"
#include "support/debug_lines.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quendle::macos {
namespace {

using speech_socket::WsError;
using speech_socket::WsMessage;
using testing::close_frame;
using testing::FakeSocket;
using testing::kEnd;
using testing::kStarted;
using testing::Peer;
using testing::text;
using testing::words;
using testing::write_wav;

// The state directory points into the temporary directory, so diagnostics written by a run can be
// read back and stay apart from those of other tests.
class ChannelTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    // Built from dir, so it has to be declared after it.
    testing::ScopedEnv xdg{"XDG_STATE_HOME", (dir.path() / "state").string()};
    VirtualClock clock;
    RealtimeRecognitionState state;
};

// Each message goes into a fresh state, and the whole state is compared, so a message that should
// change nothing is checked for that too.
TEST_F(ChannelTest, MessageTable) {
    struct Case {
        const char* name;
        std::string message;
        std::string answer;  // label, or the error
        std::vector<std::string> languages;
        std::string final_transcript;
        // The zero defaults let cases that are not transcripts leave the counts out.
        std::uint64_t words = 0;
        std::uint64_t english = 0;
    };
    // In the case with four words tagged "auto", "en", "en_US" and "en", all four are counted, but
    // only the two plain "en" count as English, and the list of languages holds "en" once. A
    // language is also trimmed, as " de " shows, and the concurrency reason is matched whatever
    // its case.
    const std::vector<Case> cases = {
        {"not json", "{", "Speechmatics 返回了无效消息"},
        {"no message key", R"({"x":1})", "other"},
        {"started", kStarted, "started"},
        {"info of usage", R"({"message":"Info","type":"concurrent_session_usage","quota":2})",
         "info"},
        {"info of another type", R"({"message":"Info","type":"recognition_quality"})", "other"},
        {"audio added", R"({"message":"AudioAdded","seq_no":3})", "audio"},
        {"unknown kind", R"({"message":"Warning"})", "other"},
        {"language info", R"({"message":"LanguageInfo","language":" de "})", "language", {"de"}},
        {"end", kEnd, "done"},
        {"error unknown type", R"({"message":"Error","type":"weird"})",
         "vendor:unknown:unspecified"},
        {"quota concurrency any case",
         R"({"message":"Error","type":"quota_exceeded","reason":"Concurrent Session Limit"})",
         "vendor:quota_exceeded:concurrency"},
        {"languages auto, underscore, duplicate",
         words("hello world", {"auto", "en", "en_US", "en"}),
         "transcript",
         {"en"},
         "hello world",
         4,
         2},
        {"transcript without results",
         R"({"message":"AddTranscript","metadata":{"transcript":"hi"}})",
         "transcript",
         {},
         "hi"},
    };
    for (const auto& c : cases) {
        RealtimeRecognitionState s;
        // Filled beforehand so that a final transcript can be seen to clear it.
        s.partial_transcript = "pending";
        auto answer = handle_realtime_message(c.message, s);
        // Labels and errors share one column, because a failed message has no label.
        EXPECT_EQ(answer ? answer.value() : answer.error(), c.answer) << c.name;
        EXPECT_EQ(s.languages, c.languages) << c.name;
        EXPECT_EQ(s.final_transcript, c.final_transcript) << c.name;
        EXPECT_EQ(s.word_count, c.words) << c.name;
        EXPECT_EQ(s.english_word_count, c.english) << c.name;
        if (c.answer == "transcript") {
            EXPECT_EQ(s.partial_transcript, "") << c.name;
        }
    }
}

// The sequence number is taken from the message, and the partial text is stored without its outer
// spaces.
TEST_F(ChannelTest, PartialAndAudioUpdateTheState) {
    ASSERT_TRUE(handle_realtime_message(R"({"message":"AudioAdded","seq_no":7})", state));
    EXPECT_EQ(state.last_seq_no, 7u);
    ASSERT_TRUE(handle_realtime_message(
        R"({"message":"AddPartialTranscript","metadata":{"transcript":" so far "}})", state));
    EXPECT_EQ(state.partial_transcript, "so far");
}

// Reads take the queued messages in order. A close without a code is reported as 1005, the
// WebSocket code for "no status received"; a binary message is harmless. With the queue empty, the
// read succeeds with no value, which callers must tell apart from a failure.
TEST_F(ChannelTest, ReadAnswers) {
    Peer peer;
    FakeSocket socket(peer, clock);
    peer.incoming = {
        close_frame(std::nullopt), close_frame(4001), {WsMessage::Kind::binary, "x", {}}};
    EXPECT_EQ(read_realtime_message(socket, state).error(), "websocket_closed_early:1005");
    EXPECT_EQ(read_realtime_message(socket, state).error(), "websocket_closed_early:4001");
    EXPECT_EQ(read_realtime_message(socket, state).value(), "other");
    EXPECT_EQ(read_realtime_message(socket, state).value(), std::nullopt);
}

// The same error string decides two things: whether a start may be tried again, and the category
// written to the diagnostics. Concurrency is retryable while another quota error is not, and
// http_503 is while http_401 is not. The category drops the close code, but keeps a vendor error
// whole.
TEST_F(ChannelTest, RetryableAndCategories) {
    struct Case {
        const char* error;
        bool retryable;
        const char* category;
    };
    const std::vector<Case> cases = {
        {"vendor:quota_exceeded:concurrency", true, "vendor:quota_exceeded:concurrency"},
        {"vendor:quota_exceeded:unspecified", false, "vendor:quota_exceeded:unspecified"},
        {"transport:io_ConnectionReset", true, "recognition_or_transport_error"},
        {"io_WouldBlock", true, "recognition_or_transport_error"},
        {"websocket_closed_early:1005", true, "websocket_closed_early"},
        {"handshake_timeout", true, "recognition_or_transport_error"},
        {"http_503", true, "recognition_or_transport_error"},
        {"http_401", false, "recognition_or_transport_error"},
        {"tls", false, "recognition_or_transport_error"},
        {"Speechmatics 流式识别启动超时", false, "timeout"},
        {"没有识别到语音", false, "no_speech"},
        {"refinement_cancelled", false, "cancelled_not_selected"},
        {"account_changed", false, "account_changed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(retryable_start(c.error), c.retryable) << c.error;
        EXPECT_EQ(channel_failure_category(c.error), c.category) << c.error;
    }
}

// Three attempts at most, and the last error is returned. The times are when each connect
// happened: {0, 500, 1500} means waits of 500 and 1000 ms, the enhanced channel waits 750 and 1250
// ms, and the concurrency quota 3000 and 5000 ms. An error that is not retryable leaves the single
// connect at 0.
TEST_F(ChannelTest, StartRetriesAfterTheirBackOffs) {
    struct Case {
        const char* name;
        WsMessage failure;
        const char* channel;
        std::vector<std::uint64_t> connect_at;
        std::string error;
    };
    const std::string quota =
        R"({"message":"Error","type":"quota_exceeded","reason":"concurrent sessions"})";
    const std::vector<Case> cases = {
        {"close without code",
         close_frame(std::nullopt),
         "melia-1",
         {0, 500, 1500},
         "websocket_closed_early:1005"},
        {"close without code, enhanced",
         close_frame(std::nullopt),
         "enhanced",
         {0, 750, 2000},
         "websocket_closed_early:1005"},
        {"concurrency quota",
         text(quota),
         "melia-1",
         {0, 3000, 8000},
         "vendor:quota_exceeded:concurrency"},
        {"another vendor error",
         text(R"({"message":"Error","type":"not_authorised"})"),
         "melia-1",
         {0},
         "vendor:not_authorised:unspecified"},
    };
    for (const auto& c : cases) {
        VirtualClock time;
        // Times are taken relative to this, so the starting value of the clock does not matter.
        const std::uint64_t origin = time.steady_ms();
        std::vector<std::uint64_t> connect_at;
        Peer peer;
        // The peer outlives the sockets, so every attempt meets the same failure.
        peer.on_start = {c.failure};
        RealtimeRecognitionState s;
        auto started = start_speechmatics_socket_with(
            "{}", "t1", c.channel, s,
            [&]() -> Result<std::unique_ptr<RealtimeSocket>, std::string> {
                connect_at.push_back(time.steady_ms() - origin);
                return std::unique_ptr<RealtimeSocket>(std::make_unique<FakeSocket>(peer, time));
            },
            time);
        ASSERT_FALSE(started) << c.name;
        EXPECT_EQ(started.error(), c.error) << c.name;
        EXPECT_EQ(connect_at, c.connect_at) << c.name;
    }
}

// The peer has no answer to the start message, so the wait runs out on the virtual clock. One
// connect shows that this timeout ends the start at once.
TEST_F(ChannelTest, StartTimeoutIsNotRetried) {
    Peer peer;
    int connects = 0;
    auto started = start_speechmatics_socket_with(
        "{}", "t1", "melia-1", state,
        [&]() -> Result<std::unique_ptr<RealtimeSocket>, std::string> {
            ++connects;
            return std::unique_ptr<RealtimeSocket>(std::make_unique<FakeSocket>(peer, clock));
        },
        clock);
    EXPECT_EQ(started.error(), "Speechmatics 流式识别启动超时");
    EXPECT_EQ(connects, 1);
}

// Adds a scripted peer and a run of the complete channel over a real WAV file.
class RunChannel : public ChannelTest {
  protected:
    Result<ChannelResult, std::string> run(std::size_t samples, const std::string& language = "en",
                                           CancelFlag cancel = nullptr) {
        SpeechmaticsRealtimeSession session;
        session.id = "tr-1";
        session.url = "wss://eu2.rt.speechmatics.com/v2?x=1";
        // The space makes the encoding of the token in the url visible.
        session.token = "tok en";
        session.language = language;
        session.start_message = R"({"message":"StartRecognition"})";
        session.packet_bytes = 320;
        session.raw_audio = true;
        session.reported_model = "melia-1";
        // A default only; a test that needs another opening, such as a close right after the
        // start, sets its own.
        if (peer.on_start.empty()) peer.on_start = {text(kStarted)};
        ChannelSeams seams;
        seams.clock = &clock;
        seams.owner_is_current = [](const auto&) { return true; };
        seams.connect =
            [&](const std::string& url, const std::string&,
                const std::string&) -> Result<std::unique_ptr<RealtimeSocket>, std::string> {
            connected_url = url;
            // The one place where this fixture moves the clock itself, standing for the time a
            // connection takes.
            clock.advance(connect_time);
            return std::unique_ptr<RealtimeSocket>(std::make_unique<FakeSocket>(peer, clock));
        };
        // The current clock value is the origin of the run, and 12 is the session-ready time that
        // comes back in the timing line.
        return run_speechmatics_channel({}, write_wav(dir.path() / "a.wav", samples), stop, session,
                                        clock.steady_ms(), 12, cancel, seams);
    }
    Peer peer;
    // Raised by default, so a run sends what is in the file and then ends the stream.
    CancelFlag stop = std::make_shared<std::atomic<bool>>(true);
    // Stays empty when connect was never called.
    std::string connected_url;
    std::chrono::milliseconds connect_time{0};
};

// With packets of 320 bytes, three full ones and a last one of 40 make 1000 bytes. The closing
// message names 4 as the last sequence number, the count of packets sent. The url already has a
// query, so the token is added with "&".
TEST_F(RunChannel, StopAlreadyRaisedSendsTheWholeFileAfterIt) {
    peer.on_end = {text(words("Hello world", {"en", "en"})), text(kEnd)};
    auto result = run(1000);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(connected_url, "wss://eu2.rt.speechmatics.com/v2?x=1&jwt=tok+en");
    ASSERT_EQ(peer.packets.size(), 4u);
    EXPECT_EQ(peer.packets.back().size(), 40u);
    EXPECT_EQ(peer.texts.back(), R"({"last_seq_no":4,"message":"EndOfStream"})");
    EXPECT_TRUE(peer.closed);
    EXPECT_EQ(result.value().transcription,
              (NativeTranscription{"tr-1", "Hello world", {"en"}, "en", "melia-1"}));
    EXPECT_TRUE(result.value().english_only);
}

// Two conditions are broken one at a time. In the first run both words are tagged English but the
// text contains Han characters; in the second the text is Latin but no word results arrived, so
// nothing supports calling it English.
TEST_F(RunChannel, EnglishOnlyNeedsLatinTextAndWords) {
    peer.on_end = {text(words("Hello 世界", {"en", "en"})), text(kEnd)};
    auto han = run(0);
    ASSERT_TRUE(han);
    EXPECT_FALSE(han.value().english_only);

    // A full reset, so that nothing recorded in the first run remains; run() then fills in the
    // default start answer again.
    peer = {};
    peer.on_end = {text(R"({"message":"AddTranscript","metadata":{"transcript":"Hallo"}})"),
                   text(kEnd)};
    auto no_words = run(0, "multi");
    ASSERT_TRUE(no_words);
    EXPECT_FALSE(no_words.value().english_only);
    EXPECT_EQ(no_words.value().transcription.language_code, std::nullopt);
}

// With no packets the stream is still ended properly, with sequence number 0, and an empty result
// becomes an error instead of an empty transcription.
TEST_F(RunChannel, NoAudioAndNoSpeech) {
    peer.on_end = {text(kEnd)};
    auto result = run(0);
    EXPECT_EQ(result.error(), "没有识别到语音");
    EXPECT_TRUE(peer.packets.empty());
    EXPECT_EQ(peer.texts.back(), R"({"last_seq_no":0,"message":"EndOfStream"})");
}

// The flag goes up only when the end of the stream reaches the peer, which never sends a final
// result. So the cancel must be noticed inside the wait, and the socket must still be closed.
TEST_F(RunChannel, CancelDuringTheFinalWait) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    peer.raise_on_end = cancel;
    auto result = run(0, "en", cancel);
    EXPECT_EQ(result.error(), "refinement_cancelled");
    EXPECT_TRUE(peer.closed);
}

TEST_F(RunChannel, CancelBeforeTheStartConnectsNothing) {
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(run(0, "en", cancel).error(), "refinement_cancelled");
    EXPECT_EQ(connected_url, "");
}

// Stop stays low, so only the close from the peer can end this run.
TEST_F(RunChannel, CloseDuringStreamingEndsTheChannel) {
    stop->store(false);
    peer.on_start = {text(kStarted), close_frame(std::nullopt)};
    auto result = run(640);
    EXPECT_EQ(result.error(), "websocket_closed_early:1005");
    const auto records = testing::diagnostics_of(dir.path() / "state", "tr-1");
    // Fatal, because size() - 2 would wrap around on a shorter list.
    ASSERT_GE(records.size(), 2u);
    EXPECT_TRUE(records[records.size() - 2].starts_with(
        R"(aborted {"channel":"melia-1","last_stage":"recognition_started",)"))
        << records[records.size() - 2];
    EXPECT_EQ(records.back(),
              R"(channel_failed {"category":"websocket_closed_early","channel":"melia-1"})");
}

// Only the connect moves the clock, by 100 ms, so every stage after it reads 100 and the time from
// stop to final result is 0.
TEST_F(RunChannel, TimingLineAndStageRecords) {
    peer.on_end = {text(words("Hello world", {"en", "en"})), text(kEnd)};
    connect_time = std::chrono::milliseconds(100);
    const std::string lines = testing::debug_lines([&] { ASSERT_TRUE(run(1000)); });
    EXPECT_NE(lines.find("native dictation: realtime timing session_ready_ms=12 "
                         "websocket_ready_ms=100 recognition_ready_ms=100 stop_observed_ms=100 "
                         "audio_sent_ms=100 packets_sent=4 final_result_ms=100\n"),
              std::string::npos)
        << lines;

    std::vector<std::string> events;
    for (const auto& record : testing::diagnostics_of(dir.path() / "state", "tr-1"))
        events.push_back(record.substr(0, record.find(' ')));
    EXPECT_EQ(events,
              (std::vector<std::string>{"started", "websocket_connecting", "websocket_connected",
                                        "recognition_started", "stop_observed", "final_pending",
                                        "final_received", "completed"}));
    const auto records = testing::diagnostics_of(dir.path() / "state", "tr-1");
    // The index follows the order of events above: 1 is connecting, 2 connected, 5 final pending,
    // 6 final received, 7 completed.
    EXPECT_EQ(records[2],
              R"(websocket_connected {"attempt":0,"channel":"melia-1","duration_ms":100})");
    EXPECT_NE(records[1].find(R"("metrics":{"packet_bytes":320,"session_ready_ms":12})"),
              std::string::npos)
        << records[1];
    EXPECT_NE(records[5].find(R"("metrics":{"packets_sent":4})"), std::string::npos) << records[5];
    EXPECT_NE(records[6].find(R"("metrics":{"english_word_count":2,"word_count":2})"),
              std::string::npos)
        << records[6];
    // "Hello world" has 11 characters, the space included.
    EXPECT_NE(records[7].find(R"("metrics":{"character_count":11,"english_only":true,)"
                              R"("has_ascii":true,"has_han":false,"stop_to_final_ms":0})"),
              std::string::npos)
        << records[7];
}

}  // namespace
}  // namespace quendle::macos
