#include "common/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/thread_scheduler.h"
#include "common/threads.h"
#include "support/eventually.h"
#include "support/live_threads.h"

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

using testing::live_threads;

// Every dictation arms two five-minute timers: waiting for them must not cost
// a thread each, or a busy hour keeps hundreds of sleeping threads alive.
TEST(ThreadScheduler, PendingTimersShareOneWaitingThread) {
    const std::size_t before = live_threads();
    {
        ThreadScheduler scheduler;
        std::atomic<int> fired{0};
        for (int i = 0; i < 40; ++i)
            scheduler.schedule("quendle-native-recording-limit", Millis(300'000), [&] { ++fired; });
        EXPECT_LE(live_threads(), before + 1);
        EXPECT_EQ(fired.load(), 0);
    }
    // Destroyed, the scheduler leaves no thread behind.
    EXPECT_LE(live_threads(), before);
}

// A due task runs on a thread named after its timer, and one that blocks
// holds up no other timer: the first here waits for the second.
TEST(ThreadScheduler, DueTasksRunOnTheirOwnNamedThreads) {
    ThreadScheduler scheduler;
    std::atomic<bool> second_ran{false};
    std::atomic<bool> first_done{false};
    std::string first_name;
    scheduler.schedule("quendle-first", Millis(0), [&] {
        first_name = current_thread_name();
        (void)testing::eventually([&] { return second_ran.load(); });
        first_done = true;
    });
    scheduler.schedule("quendle-second", Millis(0), [&] { second_ran = true; });
    ASSERT_TRUE(testing::eventually([&] { return first_done.load(); }));
    EXPECT_TRUE(second_ran.load());
    EXPECT_EQ(first_name, "quendle-first");
}

}  // namespace
}  // namespace quendle
