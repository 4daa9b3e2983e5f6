#pragma once
// The per-dictation voice trackers of usage analytics, keyed by the
// push-to-talk session number. Each turns the phases of its dictation into
// the four session events and keeps the measures they carry; a phase or
// measure for a session without a tracker is simply lost.
//
// Lock order: TRACKERS before the analytics state lock. Events are captured
// while TRACKERS is held, so the events of one session keep their order and a
// closing call never interleaves with a phase of the same session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analytics/queue_envelope.h"
#include "common/guarded.h"
#include "common/json.h"
#include "common/time.h"

namespace quendle::analytics::service {
class AnalyticsService;
class ServiceSlot;
ServiceSlot& SERVICE();
}  // namespace quendle::analytics::service

namespace quendle::analytics::voice {

inline constexpr std::size_t kMaxTrackers = 100;

struct PolishStats;

// One native dictation's tracker. Instants are monotonic milliseconds.
struct VoiceTracker {
    std::string owner;             // the owner token every event is captured for
    std::string voice_session_id;  // a fresh UUID, the events' voice_session_id
    std::string mode;              // "dictation", "assistant" or "translation"; the latest seen
    std::string latency_kind = "batch_request";       // the kind of the transcription wait
    std::optional<std::uint64_t> started_at;          // the first "recording"
    std::optional<std::uint64_t> request_started_at;  // the start of the transcription wait
    std::uint64_t duration_ms = 0;                    // recording duration; the last value wins
    std::uint64_t insertion_duration_ms = 0;          // the last value wins
    bool transcribing_seen = false;
    bool transcription_reported = false;  // transcription_completed produced
    bool finished = false;                // voice_session_finished produced: inert
    bool polish_reported = false;         // polish_finished produced

    // VoiceTracker::new.
    static VoiceTracker create(std::string owner, std::string mode);
    // voice_session_id, mode, context "daily_use", execution_path "native"
    // and the trigger of the mode.
    SortedJson props() const;
    // {"event": name, "properties": the base properties overlaid with `properties`}.
    SortedJson event(std::string_view name, const SortedJson& properties) const;
    // The events one phase produces, in order (none at all for most phases).
    std::vector<SortedJson> observe(std::string_view phase,
                                    std::optional<std::string_view> delivery,
                                    std::optional<std::string_view> error,
                                    std::optional<std::uint64_t> character_count,
                                    std::uint64_t now);
    // Starts the transcription wait's clock, unless one of this kind runs.
    void request_started(std::string_view kind, std::uint64_t now);
    void set_duration(std::uint64_t ms) { duration_ms = ms; }
    // "polish_finished" from the statistics, at most once per dictation and
    // only for a started, unfinished dictation in mode "dictation".
    std::optional<SortedJson> polished(PolishStats stats);
};

using TrackerMap = std::unordered_map<std::uint64_t, VoiceTracker>;

// The process-wide map (TRACKERS), created empty on first use and never
// destroyed. At most 100 trackers; a finished one stays, inert, until evicted.
Guarded<TrackerMap>& trackers();

// Where the module functions find the trackers, the service and the time.
struct VoiceSeams {
    Guarded<TrackerMap>* map = &trackers();
    service::ServiceSlot* services = &service::SERVICE();
    Clock* clock = &queue::monotonic_clock();
};

// Feeds one phase of one session to its tracker (opening it at "recording"
// while the analytics identity is bound to `scope`) and captures the events
// it produces for the tracker's owner token. Nothing without a service.
void observe(std::uint64_t session, std::string_view mode, std::string_view scope,
             std::string_view phase, std::optional<std::string_view> delivery,
             std::optional<std::string_view> error, std::optional<std::uint64_t> character_count,
             const VoiceSeams& seams = {});

// Stores the recording duration on the session's tracker; nothing without one.
// Works whether or not the analytics service runs.
void duration(std::uint64_t session_id, std::uint64_t duration_ms,
              Guarded<TrackerMap>& map = trackers());

// The body of finish_for_auth_transition, with TRACKERS held: closes every
// tracker of the current owner token with the error `code`.
void finish_owned(service::AnalyticsService& service, TrackerMap& map, std::string_view code,
                  Clock& clock);

}  // namespace quendle::analytics::voice
