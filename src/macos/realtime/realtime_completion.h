#pragma once
// The confirmation of a realtime transcript to the maker's service: its URL
// and body, and the request that carries them.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "config/settings.h"
#include "desktop_auth/authorized_request.h"
#include "macos/finishing/native_transcription.h"

namespace quendle::macos {

// Keys sorted: "duration_seconds" (duration_ms / 1000.0), "language_code"
// (null when unknown), "languages" (only when some were detected), "model"
// (only when known), "text".
SortedJson realtime_completion_body(const NativeTranscription& transcription,
                                    std::uint64_t duration_ms);

// base + "/v1/audio/{deepgram|speechmatics}/realtime/transcriptions/{id}/complete",
// "deepgram" for deepgram_streaming only. The id is one percent-encoded
// segment whatever it holds.
std::string realtime_completion_url(std::string_view base_url, config::DictationProvider provider,
                                    std::string_view transcription_id);

// POST of the body as JSON with "Accept" "application/json"; no idempotency
// key, no time limit of its own.
desktop_auth::NativeRequestBuilder build_realtime_completion_request(std::string url,
                                                                     const SortedJson& body);

}  // namespace quendle::macos
