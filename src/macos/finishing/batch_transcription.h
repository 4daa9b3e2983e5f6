#pragma once
// The wire side of a batch upload: where a recording goes, the multipart
// request that carries it, its idempotency key, which answers are worth
// resending, and what an answer means. The finishing step drives the attempts,
// their waits and counters.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "config/settings.h"
#include "desktop_auth/authorized_request.h"
#include "dictation_state/types.h"
#include "macos/finishing/native_transcription.h"

namespace quendle::macos {

inline constexpr char kUnreadableAudio[] = "The recorded audio cannot be read.";
inline constexpr char kInvalidAudioType[] = "The recorded audio type is invalid.";

// The upload path of a provider; the Deepgram path is spelled as the service
// spells it ("transcripitons").
std::string_view dictation_transcription_path(config::DictationProvider provider);
// The base URL without its trailing "/", then the provider's path.
std::string native_transcription_url(std::string_view base_url, config::DictationProvider provider);

// 32 lower-case hexadecimal digits from 16 secure random bytes; one per
// dictation, carried by every attempt. Should the random source fail, 16
// bytes of SHA-256 over the producer id, the session, both clocks and a
// process-wide counter keep it unique without stopping the dictation.
std::string dictation_idempotency_key(std::string_view producer_id, std::uint64_t session);

// The text fields after "file", in order: "language" ("hi-en" sent as
// "auto"), "profile" (not for whisper), "output_locale" (Speechmatics only,
// for "auto" or "zh" with a locale set).
using FormFields = std::vector<std::pair<std::string, std::string>>;
FormFields dictation_batch_fields(config::DictationProvider provider, std::string_view language,
                                  const std::optional<std::string>& output_locale);

// What the upload of one dictation holds between its attempts.
struct BatchUpload {
    std::string audio_path;
    config::DictationProvider provider = config::DictationProvider::speechmatics;
    std::string language;  // the dictation language's name
    std::string url;
    std::string idempotency_key;
    // The output locale setting, read on every attempt.
    std::function<std::optional<std::string>()> output_locale = [] {
        return config::dictation_output_locale();
    };
};

// The request builder of the upload: every call reads the whole recording
// again and prepares the POST of the form with "Accept" and "Idempotency-Key".
desktop_auth::NativeRequestBuilder build_batch_transcription_request(BatchUpload upload);

// 409 whose JSON "error"."code" is "TRANSCRIPTION_IN_PROGRESS".
bool transcription_busy(std::uint16_t status, std::string_view body);
// A request error "network_unavailable" while `attempt` < 2, or a 202 whose
// "data"."status" is "processing" while `attempt` < 8. `attempt` counts the
// recovery resends already made.
bool transcription_recovery_retry(std::optional<std::uint16_t> status, std::string_view body,
                                  const std::optional<std::string>& error_code,
                                  std::uint32_t attempt);

// "device_unavailable" {"reason": "no_audio"} without usable bytes, else
// "too_short" under 300 ms, else nothing.
std::optional<dictation_state::Coded> native_recording_validation_error(std::uint64_t duration_ms,
                                                                        std::uint64_t usable_bytes);

// A 2xx answer: the transcription, "no_speech", or "server" with the reason
// "invalid_response", "rejected", "pending" or "missing_id".
Result<NativeTranscription, dictation_state::Coded> parse_native_transcription_response(
    std::string_view body);

// Any other answer: 422 "NO_SPEECH" gives "no_speech", everything else
// "server" {"status": the status}.
dictation_state::Coded native_transcription_error(std::uint16_t status, std::string_view body);

}  // namespace quendle::macos
