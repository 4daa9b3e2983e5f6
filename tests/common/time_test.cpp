#include "common/time.h"

#include <gtest/gtest.h>

#include <thread>

namespace quendle {
namespace {

TEST(VirtualClock, TimersRunInDueOrderAtTheirOwnTime) {
    VirtualClock clock(1000);
    std::vector<std::pair<std::string, std::uint64_t>> fired;
    clock.schedule("late", Millis(300), [&] { fired.emplace_back("late", clock.steady_ms()); });
    clock.schedule("early", Millis(200), [&] {
        fired.emplace_back("early", clock.steady_ms());
        // A timer scheduled by a timer still runs within the same advance.
        clock.schedule("chained", Millis(50),
                       [&] { fired.emplace_back("chained", clock.steady_ms()); });
    });
    clock.advance(Millis(199));
    EXPECT_TRUE(fired.empty());
    clock.advance(Millis(200));
    EXPECT_EQ(fired, (std::vector<std::pair<std::string, std::uint64_t>>{
                         {"early", 200}, {"chained", 250}, {"late", 300}}));
    EXPECT_EQ(clock.steady_ms(), 399u);
    EXPECT_EQ(clock.wall_ms(), 1399u);
    EXPECT_EQ(clock.scheduled_names(), (std::vector<std::string>{"late", "early", "chained"}));
}

TEST(VirtualClock, AutoAdvanceSleepMovesTimeAndManualSleepWaitsForAdvance) {
    VirtualClock automatic;
    automatic.sleep_for(Millis(400));
    EXPECT_EQ(automatic.steady_ms(), 400u);

    VirtualClock manual(0, VirtualClock::Mode::manual);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        manual.sleep_for(Millis(100));
        woke = true;
    });
    while (manual.sleeping() == 0) std::this_thread::yield();
    manual.advance(Millis(50));
    EXPECT_FALSE(woke.load());
    manual.advance(Millis(50));
    sleeper.join();
    EXPECT_TRUE(woke.load());
}

}  // namespace
}  // namespace quendle
