#include "analytics/voice/trackers.h"

namespace quendle::analytics::voice {

Guarded<TrackerMap>& trackers() {
    static auto* map = new Guarded<TrackerMap>();
    return *map;
}

void duration(std::uint64_t session_id, std::uint64_t duration_ms, Guarded<TrackerMap>& map) {
    map.with([&](TrackerMap& m) {
        if (auto it = m.find(session_id); it != m.end()) it->second.set_duration(duration_ms);
    });
}

}  // namespace quendle::analytics::voice
