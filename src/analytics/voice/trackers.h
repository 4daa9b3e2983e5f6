#pragma once
// The per-dictation voice trackers of usage analytics, keyed by the
// push-to-talk session number. The dictation pipeline hands its measures to
// them; a measure for a session without a tracker is simply lost.

#include <cstdint>
#include <unordered_map>

#include "common/guarded.h"

namespace quendle::analytics::voice {

// The measures one dictation's tracker keeps for its session events.
struct VoiceTracker {
    std::uint64_t duration_ms = 0;  // recording duration; the last value stored wins

    void set_duration(std::uint64_t ms) { duration_ms = ms; }
};

using TrackerMap = std::unordered_map<std::uint64_t, VoiceTracker>;

// The process-wide map (TRACKERS), created empty on first use and never
// destroyed. Trackers are opened by the phase tracking of usage analytics;
// until a session's tracker is open, measures for it change nothing.
Guarded<TrackerMap>& trackers();

// Stores the recording duration on the session's tracker; nothing without one.
// Works whether or not the analytics service runs.
void duration(std::uint64_t session_id, std::uint64_t duration_ms,
              Guarded<TrackerMap>& map = trackers());

}  // namespace quendle::analytics::voice
