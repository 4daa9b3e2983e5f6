/*
 * Turns the phases of a dictation into analytics events. The free observe finds or opens the
 * session's tracker, lets VoiceTracker::observe advance its state and build the events, and
 * captures them before it lets go of the map. The measures stored by duration, insertion_duration
 * and request_started are only read when an event that carries them is built, so they must arrive
 * before that phase. finish_owned drives the same state machine from outside when the account
 * changes.
 */
#include "analytics/voice/trackers.h"

#include <algorithm>

#include "analytics/contracts.h"
#include "analytics/service/service.h"
#include "common/encoding.h"

namespace quendle::analytics::voice {
namespace {

// Yields 0 instead of wrapping around when `now` is not later than `since`; the subtraction is
// unsigned, so 5 - 7 would otherwise become a huge latency.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t since) {
    return now > since ? now - since : 0;
}

std::string_view trigger_of(std::string_view mode) {
    if (mode == "assistant") return "fn_space";
    if (mode == "translation") return "fn_shift";
    return "fn";
}

// A missing delivery counts as "failed", as does any word other than the two known ones. The
// comparison with an empty optional is simply false, so no separate check is needed.
std::string_view delivery_word(std::optional<std::string_view> delivery) {
    if (delivery == "inserted") return "inserted";
    if (delivery == "unconfirmed") return "unconfirmed";
    return "failed";
}

}  // namespace

VoiceTracker VoiceTracker::create(std::string owner, std::string mode) {
    VoiceTracker t;
    t.owner = std::move(owner);
    t.voice_session_id = uuid_v4();
    t.mode = std::move(mode);
    return t;
}

SortedJson VoiceTracker::props() const {
    return SortedJson{{"voice_session_id", voice_session_id},
                      {"mode", mode},
                      {"context", "daily_use"},
                      {"execution_path", "native"},
                      {"trigger", trigger_of(mode)}};
}

// The event's own properties are written last and win over a base property of the same name.
SortedJson VoiceTracker::event(std::string_view name, const SortedJson& properties) const {
    SortedJson merged = props();
    for (auto it = properties.begin(); it != properties.end(); ++it) merged[it.key()] = *it;
    return SortedJson{{"event", name}, {"properties", std::move(merged)}};
}

// Moves through three states: not started, started and finished. A dictation that starts at 1000
// and gets "result" at 4500 with a character count and delivery "inserted" yields, in that one
// call, transcription_completed, text_insertion_finished and voice_session_finished with a total
// latency of 3500.
std::vector<SortedJson> VoiceTracker::observe(std::string_view phase,
                                              std::optional<std::string_view> delivery,
                                              std::optional<std::string_view> error,
                                              std::optional<std::uint64_t> character_count,
                                              std::uint64_t now) {
    std::vector<SortedJson> events;
    if (finished) return events;
    std::optional<std::string_view> effective = error;
    // An unconfirmed delivery without an error gets one of its own, so the events below carry a
    // code that explains it. An explicit error takes precedence.
    if (!effective && delivery == "unconfirmed") effective = "insertion_unconfirmed";

    if (phase == "recording") {
        // A repeated "recording" keeps the first start, so the total latency covers the whole
        // dictation and the start event is sent once.
        if (!started_at) {
            started_at = now;
            events.push_back(event("voice_session_started", SortedJson::object()));
        }
        return events;
    }
    // A phase that comes before "recording" leaves no trace, which also makes the dereference of
    // started_at further down valid.
    if (!started_at) return events;
    if (phase == "transcribing") transcribing_seen = true;

    // The first phase that brings a character count reports the transcription, whatever the phase
    // is called. A count of 0 is still a count. Without a known request start the latency is sent
    // as 0.
    if (!transcription_reported && character_count) {
        transcription_reported = true;
        events.push_back(
            event("transcription_completed",
                  {{"duration_ms", duration_ms},
                   {"transcription_latency_ms",
                    request_started_at ? elapsed(now, *request_started_at) : std::uint64_t{0}},
                   {"character_count", *character_count},
                   {"latency_kind", latency_kind}}));
    }

    // Only the three closing phases go past this point.
    if (phase != "result" && phase != "error" && phase != "canceled") return events;
    const std::string_view word = delivery_word(delivery);
    // An insertion is reported only if there was text to insert, so a dictation that fails before
    // its transcription goes straight to the finish event.
    if (transcription_reported && mode == "dictation" && phase != "canceled") {
        // The error decides the code if there is one. Otherwise an inserted text gets "unknown"
        // and anything else gets "insertion_failed".
        std::string code = effective            ? contracts::safe_error(*effective)
                           : word == "inserted" ? "unknown"
                                                : "insertion_failed";
        events.push_back(event("text_insertion_finished", {{"insertion_attempt_id", uuid_v4()},
                                                           {"delivery", word},
                                                           {"duration_ms", insertion_duration_ms},
                                                           {"error_code", std::move(code)}}));
    }
    // The order of the tests matters: a cancellation wins over everything, and an unconfirmed
    // insertion wins over the phase "error". A plain "result" succeeds in the other modes without
    // any delivery, but in "dictation" only when the text was inserted.
    std::string_view outcome;
    if (phase == "canceled") {
        outcome = "canceled";
    } else if (word == "unconfirmed" || effective == "insertion_unconfirmed") {
        outcome = "unconfirmed";
    } else if (phase == "error") {
        outcome = "failed";
    } else if (mode != "dictation" || word == "inserted") {
        outcome = "success";
    } else {
        outcome = "failed";
    }
    SortedJson finished_properties{{"outcome", outcome},
                                   {"total_latency_ms", elapsed(now, *started_at)}};
    if (outcome != "success") {
        std::string stage;
        if (!transcription_reported) {
            // The effective error itself, not its contract form, decides here.
            stage =
                !transcribing_seen || effective == "too_short" || effective == "device_unavailable"
                    ? "recording"
                    : "transcription";
        } else {
            // Once the transcription is reported, the failure belongs to what follows it: the
            // insertion for a dictation, else the step named after the mode itself.
            stage = mode == "dictation" ? "insertion" : mode;
        }
        finished_properties["failure_stage"] = std::move(stage);
        finished_properties["error_code"] =
            effective ? contracts::safe_error(*effective) : std::string("unknown");
    }
    events.push_back(event("voice_session_finished", finished_properties));
    finished = true;
    return events;
}

void VoiceTracker::request_started(std::string_view kind, std::uint64_t now) {
    // A retry of the same wait keeps the first start: the latency covers every attempt.
    if (request_started_at && latency_kind == kind) return;
    request_started_at = now;
    latency_kind = std::string(kind);
}

Guarded<TrackerMap>& trackers() {
    // Held by pointer so that no destructor runs at exit, when other threads may still use the
    // map.
    static auto* map = new Guarded<TrackerMap>();
    return *map;
}

void observe(std::uint64_t session, std::string_view mode, std::string_view scope,
             std::string_view phase, std::optional<std::string_view> delivery,
             std::optional<std::string_view> error, std::optional<std::uint64_t> character_count,
             const VoiceSeams& seams) {
    auto service = service::global(*seams.services);
    if (!service) return;
    // Read before TRACKERS is taken: the state lock is never requested under it here.
    const std::optional<std::string> owner = service->owner_for_scope(scope);
    if (!owner) return;
    seams.map->with([&](TrackerMap& map) {
        if (phase == "recording" && !map.contains(session)) {
            // With sessions 1 to 100 tracked, a "recording" for 101 drops session 1. The evicted
            // tracker is erased as it is, without a closing event.
            if (map.size() >= kMaxTrackers) {
                // Session numbers grow, so the smallest is the oldest dictation.
                map.erase(
                    std::min_element(map.begin(), map.end(), [](const auto& a, const auto& b) {
                        return a.first < b.first;
                    })->first);
            }
            map.emplace(session, VoiceTracker::create(*owner, std::string(mode)));
        }
        const auto it = map.find(session);
        // Stops for a session that never opened a tracker, and for one opened under another owner,
        // whose state must not be advanced by this account.
        if (it == map.end() || it->second.owner != *owner) return;
        VoiceTracker& tracker = it->second;
        // Set before the phase is processed, because the mode shapes the trigger, the insertion
        // event and the outcome.
        tracker.mode = std::string(mode);
        for (const SortedJson& event :
             tracker.observe(phase, delivery, error, character_count, seams.clock->steady_ms()))
            (void)service->capture(event, tracker.owner);
    });
}

void duration(std::uint64_t session_id, std::uint64_t duration_ms, Guarded<TrackerMap>& map) {
    map.with([&](TrackerMap& m) {
        if (auto it = m.find(session_id); it != m.end()) it->second.set_duration(duration_ms);
    });
}

void finish_owned(service::AnalyticsService& service, TrackerMap& map, std::string_view code,
                  Clock& clock) {
    const std::string owner = service.owner();
    const std::string_view phase = code == "unauthorized" ? "error" : "canceled";
    // Trackers stay in the map after they are closed, so the iteration remains valid and a second
    // call finds them finished and sends nothing more.
    for (auto& [session, tracker] : map) {
        if (tracker.owner != owner) continue;
        for (const SortedJson& event :
             tracker.observe(phase, std::nullopt, code, std::nullopt, clock.steady_ms()))
            (void)service.capture(event, tracker.owner);
    }
}

}  // namespace quendle::analytics::voice
