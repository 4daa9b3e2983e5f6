/*
 * Stores measures on a session's tracker and turns smart-polish statistics into an event. The free
 * functions reach the tracker through with_tracker, which runs a callback while the map is held.
 * The wait's start and the insertion time stay on the tracker until a later phase reads them,
 * whereas polished captures its event at once.
 */
#include "analytics/voice/measures.h"

#include <algorithm>

#include "analytics/contracts.h"
#include "analytics/service/service.h"

namespace quendle::analytics::voice {
namespace {

constexpr std::uint64_t kMaxCount = 9'007'199'254'740'991;  // 2^53 - 1, the contract's limit
constexpr std::uint64_t kMaxBasisPoints = 10'000;

template <class F>
void with_tracker(const VoiceSeams& seams, std::uint64_t session, F&& f) {
    seams.map->with([&](TrackerMap& map) {
        if (auto it = map.find(session); it != map.end()) f(it->second);
    });
}

}  // namespace

std::optional<SortedJson> VoiceTracker::polished(PolishStats stats) {
    if (polish_reported || finished || !started_at || mode != "dictation") return std::nullopt;
    const bool fallback = stats.outcome == "fallback";
    // Numbers above their limit are cut to it, so a change rate of 12000 is sent as 10000. On
    // "fallback" the polished count and the rate are sent as 0, whatever the caller filled in.
    SortedJson properties{
        {"style", stats.style},
        {"outcome", stats.outcome},
        {"duration_ms", std::min(stats.duration_ms, kMaxCount)},
        {"original_character_count", std::min(stats.original_character_count, kMaxCount)},
        {"polished_character_count",
         fallback ? 0 : std::min(stats.polished_character_count, kMaxCount)},
        {"change_rate_bps", fallback ? 0 : std::min(stats.change_rate_bps, kMaxBasisPoints)}};
    if (fallback) properties["error_code"] = contracts::safe_error(stats.error.value_or("unknown"));
    SortedJson produced = event("polish_finished", properties);
    // A refused event leaves the flag clear: a later polish may still report.
    if (!contracts::validate_event(produced)) return std::nullopt;
    polish_reported = true;
    return produced;
}

void request_started(std::uint64_t session, std::string_view kind, const VoiceSeams& seams) {
    // The time is read before the map is taken, so waiting for the map does not shorten the
    // measured latency.
    const std::uint64_t now = seams.clock->steady_ms();
    with_tracker(seams, session, [&](VoiceTracker& t) { t.request_started(kind, now); });
}

void insertion_duration(std::uint64_t session, std::uint64_t duration_ms, const VoiceSeams& seams) {
    with_tracker(seams, session, [&](VoiceTracker& t) { t.insertion_duration_ms = duration_ms; });
}

void polished(std::uint64_t session, PolishStats stats, const VoiceSeams& seams) {
    auto service = service::global(*seams.services);
    if (!service) return;
    with_tracker(seams, session, [&](VoiceTracker& t) {
        // A refused capture still counts as reported: the flag is already set.
        if (auto event = t.polished(std::move(stats))) (void)service->capture(*event, t.owner);
    });
}

}  // namespace quendle::analytics::voice
