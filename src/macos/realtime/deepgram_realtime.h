#pragma once
// The Deepgram realtime worker of one streaming recording: a short-lived
// session from the maker's service, one WebSocket to Deepgram with the
// session's temporary token, the growing recording streamed as raw 16 kHz
// mono PCM, and after the stop CloseStream and the wait for the final
// transcript. One session, one socket, one result; no diagnostics record.
// Every failure is one text, and the finishing step then goes to batch.

#include <atomic>
#include <boost/url/url.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/time.h"
#include "desktop_auth/authorized_request.h"
#include "dictation_state/types.h"
#include "macos/realtime/realtime_recognition.h"
#include "macos/session/native_credentials.h"
#include "macos/session/session_control.h"
#include "shell/shell.h"

namespace quendle::macos {

// As the service issued it; none of the three is blank.
struct DeepgramRealtimeSession {
    std::string id;  // the transcription id
    std::string url;
    std::string token;

    bool operator==(const DeepgramRealtimeSession&) const = default;
};

// Deepgram's limit on one audio message.
inline constexpr std::size_t kDeepgramMaxAudioMessage = 32768;

// The body of a 2xx answer to the sessions request.
Result<DeepgramRealtimeSession, std::string> parse_deepgram_realtime_session_response(
    std::string_view body);

// POST {base}/v1/audio/deepgram/realtime/sessions {"keyterms": [...]}, with
// the same Idempotency-Key on a resend after a 401.
desktop_auth::NativeRequestBuilder build_deepgram_session_request(
    std::string_view base_url, std::string idempotency_key, std::vector<std::string> keyterms);

// The session's URL with the audio format appended to its query; only "wss"
// is accepted, as the token goes with it ("Deepgram 流式连接地址无效").
Result<boost::urls::url, std::string> deepgram_listen_url(std::string_view session_url);

// Adds the message's languages: "/metadata/languages", then the "language"
// of each word of the first alternative; trimmed, non-empty, each once.
void collect_deepgram_languages(const Json& message, std::vector<std::string>& languages);

// "transcript", "partial", "done" (Metadata), "other", or the error text.
Result<std::string, std::string> handle_deepgram_realtime_message(
    std::string_view text, RealtimeRecognitionState& state, std::vector<std::string>& languages);

// None when nothing came within the read timeout; a close frame is "done".
Result<std::optional<std::string>, std::string> read_deepgram_realtime_message(
    RealtimeSocket& socket, RealtimeRecognitionState& state, std::vector<std::string>& languages);

// What the worker takes from its surroundings; tests replace them.
struct DeepgramWorkerSeams : RealtimeWorkerSeams {
    std::vector<std::string> keyterms;
    std::string idempotency_key;
    // Opens the listen URL with these upgrade headers; the failure is the
    // connection's code. speech_socket::connect_direct when empty.
    std::function<Result<std::unique_ptr<RealtimeSocket>, std::string>(
        const boost::urls::url& url,
        const std::vector<std::pair<std::string, std::string>>& headers)>
        connect;
};

Result<NativeTranscription, std::string> run_deepgram_realtime_with(
    const dictation_state::CapturedOwner& owner, const std::string& api_base_url,
    const std::string& path, const std::shared_ptr<std::atomic<bool>>& stop,
    const DeepgramWorkerSeams& seams);

// The body of "quendle-deepgram-realtime": the worker with the process's
// credentials, custom terms and authorized requests.
RealtimeOutcome run_deepgram_realtime(shell::App& app, const dictation_state::CapturedOwner& owner,
                                      const std::string& api_base_url, const std::string& path,
                                      const std::shared_ptr<std::atomic<bool>>& stop);
RealtimeOutcome run_deepgram_realtime(const RealtimeJob& job);

}  // namespace quendle::macos
