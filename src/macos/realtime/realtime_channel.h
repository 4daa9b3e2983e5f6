#pragma once
// One recording's audio carried to Speechmatics over one WebSocket: the
// StartRecognition handshake with its retries, streaming the growing file
// while the recorder writes it, and the final wait for EndOfTranscript.
// Errors are plain texts; the caller decides what the user sees.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "common/time.h"
#include "dictation_state/types.h"
#include "macos/finishing/native_transcription.h"
#include "macos/realtime/realtime_config.h"
#include "macos/realtime/realtime_recognition.h"
#include "speech_socket/speech_socket.h"
#include "speech_socket/websocket.h"

namespace quendle::macos {

// The speech socket's open connection behind the channel's interface; closed
// politely when dropped.
std::unique_ptr<RealtimeSocket> managed_realtime_socket(speech_socket::Managed socket);

// Answers an open socket or the connect's error code.
using RealtimeConnectStep = std::function<Result<std::unique_ptr<RealtimeSocket>, std::string>()>;

// What a channel takes from its surroundings; tests replace the clock (the
// start and final waits, the back-offs) and the connect step.
struct ChannelSeams {
    Clock* clock = nullptr;  // the system clock when null
    std::function<bool(const dictation_state::CapturedOwner&)> owner_is_current;
    // Given the URL with its token, the session id and the channel label;
    // speech_socket::connect when empty.
    std::function<Result<std::unique_ptr<RealtimeSocket>, std::string>(
        const std::string& url, const std::string& id, const std::string& channel)>
        connect;
};

struct ChannelResult {
    NativeTranscription transcription;
    bool english_only = false;
};

// Runs the channel and, on failure, writes "channel_failed" with the error's
// category.
Result<ChannelResult, std::string> run_speechmatics_channel(
    const dictation_state::CapturedOwner& owner, const std::string& path, CancelFlag stop,
    SpeechmaticsRealtimeSession session, std::uint64_t worker_start_ms,
    std::uint64_t session_ready_ms, CancelFlag refinement_cancel, const ChannelSeams& seams = {});
Result<ChannelResult, std::string> run_speechmatics_channel_inner(
    const dictation_state::CapturedOwner& owner, const std::string& path, CancelFlag stop,
    SpeechmaticsRealtimeSession session, std::uint64_t worker_start_ms,
    std::uint64_t session_ready_ms, CancelFlag refinement_cancel, const ChannelSeams& seams = {});

// "enhanced" for the enhanced model, otherwise "melia-1".
std::string channel_label(const SpeechmaticsRealtimeSession& session);

// At most three attempts, each waiting up to 10 s for RecognitionStarted,
// with back-offs between them for the errors worth another try.
Result<std::unique_ptr<RealtimeSocket>, std::string> start_speechmatics_socket_with(
    const std::string& start_message, const std::string& id, const std::string& channel,
    RealtimeRecognitionState& state, const RealtimeConnectStep& connect, Clock& clock);

bool retryable_start(std::string_view error);

// None when nothing came within the read timeout.
Result<std::optional<std::string>, std::string> read_realtime_message(
    RealtimeSocket& socket, RealtimeRecognitionState& state);
// The message's label ("started", "info", "audio", "partial", "transcript",
// "language", "done", "other") or its error.
Result<std::string, std::string> handle_realtime_message(std::string_view text,
                                                         RealtimeRecognitionState& state);

// EndOfStream, then up to 15 s for EndOfTranscript.
Result<void, std::string> finish_speechmatics_stream(RealtimeSocket& socket,
                                                     RealtimeRecognitionState& state,
                                                     std::uint64_t packets_sent, Clock& clock);

// Closes the socket and fails with "refinement_cancelled" once the channel's
// result is no longer wanted.
Result<void, std::string> check_stream_cancelled(RealtimeSocket& socket,
                                                 const RealtimeRecognitionState& state);

// The failure record's category of a channel error.
std::string channel_failure_category(std::string_view error);

// Whether every counted word was English and the text is Latin only.
bool english_only_text(const RealtimeRecognitionState& state, std::string_view text);

}  // namespace quendle::macos
