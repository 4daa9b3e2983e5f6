#include <gtest/gtest.h>

#include "analytics/voice/trackers.h"

namespace quendle::analytics::voice {
namespace {

TEST(VoiceDuration, LandsOnTheSessionsOpenTrackerOnly) {
    Guarded<TrackerMap> map;
    map.lock()->emplace(7, VoiceTracker{});
    duration(7, 1200, map);
    duration(7, 1500, map);  // the last value stored wins
    duration(8, 900, map);   // no tracker: lost
    EXPECT_EQ(map.lock()->at(7).duration_ms, 1500u);
    EXPECT_EQ(map.lock()->count(8), 0u);
}

}  // namespace
}  // namespace quendle::analytics::voice
