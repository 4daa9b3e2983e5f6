#pragma once
// The dictation measures the pipeline hands to usage analytics: the start and
// kind of the transcription wait, the insertion's duration, and the
// statistics of a smart-polish request, which become "polish_finished". None
// can fail and none tells its caller anything; a measure that finds no
// tracker is lost. Measures are stored whether or not analytics runs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/voice/trackers.h"
#include "common/result.h"
#include "polish/error.h"
#include "polish/style.h"

namespace quendle::analytics::voice {

// What one smart-polish request did.
struct PolishStats {
    std::string style;                 // "standard", "concise" or "formal"
    std::string outcome;               // "success" or "fallback"
    std::optional<std::string> error;  // the failure's stable code, on "fallback"
    std::uint64_t duration_ms = 0;
    std::uint64_t original_character_count = 0;  // Unicode scalar values
    std::uint64_t polished_character_count = 0;  // 0 on "fallback"
    std::uint64_t change_rate_bps = 0;           // 0 on "fallback"
};

using PolishResult = Result<std::string, polish::PolishError>;

// Starts the clock of a transcription wait ("stream_finalize_wait" or
// "batch_request"); a retry of the running kind keeps the first start.
void request_started(std::uint64_t session, std::string_view kind, const VoiceSeams& seams = {});
void insertion_duration(std::uint64_t session, std::uint64_t duration_ms,
                        const VoiceSeams& seams = {});
// Captures "polish_finished" for the session's dictation (once, for its owner).
void polished(std::uint64_t session, PolishStats stats, const VoiceSeams& seams = {});

// Runs one smart-polish request through `request`, timed, and hands its
// statistics to `report` while `gate` holds before and after they are built.
// A failure "account_changed" is never reported. Returns the request's result
// unchanged; no lock is held while it runs.
PolishResult measured_polish_request(std::string_view original, polish::PolishStyle style,
                                     const std::function<PolishResult()>& request,
                                     const std::function<bool()>& gate,
                                     const std::function<void(PolishStats)>& report,
                                     Clock& clock = queue::monotonic_clock());

}  // namespace quendle::analytics::voice
