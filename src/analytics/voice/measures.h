#pragma once
// The dictation measures the pipeline hands to usage analytics: the start and
// kind of the transcription wait, the insertion's duration, and the
// statistics of a smart-polish request (taken by polish/measured_request.h),
// which become "polish_finished". None can fail and none tells its caller
// anything; a measure that finds no tracker is lost. Measures are stored
// whether or not analytics runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/voice/trackers.h"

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

// Starts the clock of a transcription wait ("stream_finalize_wait" or
// "batch_request"); a retry of the running kind keeps the first start.
void request_started(std::uint64_t session, std::string_view kind, const VoiceSeams& seams = {});
void insertion_duration(std::uint64_t session, std::uint64_t duration_ms,
                        const VoiceSeams& seams = {});
// Captures "polish_finished" for the session's dictation (once, for its owner).
void polished(std::uint64_t session, PolishStats stats, const VoiceSeams& seams = {});

}  // namespace quendle::analytics::voice
