#pragma once
// Time seams. Every wait the application specifies (grace timers, limits,
// polling, back-off) goes through a Clock, a Scheduler or a Spawner so that
// tests can run it on virtual time instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"

namespace quendle {

using Millis = std::chrono::milliseconds;

class Clock {
  public:
    virtual ~Clock() = default;
    // Wall clock, milliseconds since the Unix epoch (0 before it).
    virtual std::uint64_t wall_ms() = 0;
    // Monotonic milliseconds from an arbitrary start.
    virtual std::uint64_t steady_ms() = 0;
    virtual void sleep_for(Millis duration) = 0;
};

// One-shot timers. They are never cancelled: a callback that fires late checks
// its own generation and does nothing when it is stale.
class Scheduler {
  public:
    virtual ~Scheduler() = default;
    virtual void schedule(std::string thread_name, Millis delay, std::function<void()> task) = 0;
};

// Runs a job on a thread of its own with the given name. A thread that cannot
// be started is an error value with the system's reason, never an exception.
class Spawner {
  public:
    virtual ~Spawner() = default;
    virtual Result<void, std::string> spawn(std::string thread_name, std::function<void()> job) = 0;
};

Clock& system_clock();
// The process's ThreadScheduler (common/thread_scheduler.h): one thread
// waits for every timer, each due task runs on a named thread of its own.
Scheduler& thread_scheduler();
Spawner& thread_spawner();  // detached named threads

// Runs jobs at once on the calling thread (tests).
class InlineSpawner final : public Spawner {
  public:
    Result<void, std::string> spawn(std::string, std::function<void()> job) override {
        job();
        return {};
    }
};

// Virtual time for tests. Time moves only through advance() or sleep_for():
// in Mode::auto_advance a sleep moves time forward by itself (single-threaded
// logic runs straight through), in Mode::manual a sleeping thread waits until
// another thread advances the clock past its wake-up time. Timers due by the
// new time run on the advancing thread, in due order.
class VirtualClock final : public Clock, public Scheduler {
  public:
    enum class Mode { auto_advance, manual };
    explicit VirtualClock(std::uint64_t start_wall_ms = 1'700'000'000'000ULL,
                          Mode mode = Mode::auto_advance);

    std::uint64_t wall_ms() override;
    std::uint64_t steady_ms() override;
    void sleep_for(Millis duration) override;
    void schedule(std::string thread_name, Millis delay, std::function<void()> task) override;

    void advance(Millis duration);
    void set_wall_ms(std::uint64_t wall_ms);  // moves only the wall clock
    std::size_t pending_timers();
    // Threads blocked in sleep_for right now (Mode::manual).
    std::size_t sleeping();
    // Of those, the ones the current time has not woken yet: a thread that
    // an advance woke is no longer counted even before it runs again.
    std::size_t waiting();
    // Names of the timer threads scheduled so far, in scheduling order.
    std::vector<std::string> scheduled_names();

  private:
    struct Timer {
        std::uint64_t due;
        std::uint64_t order;
        std::string name;
        std::function<void()> task;
    };
    void run_due_timers(std::unique_lock<std::mutex>& lock);

    std::mutex mu_;
    std::condition_variable moved_;
    Mode mode_;
    std::uint64_t wall_offset_;
    std::uint64_t now_ = 0;
    std::uint64_t next_order_ = 0;
    std::size_t sleeping_ = 0;
    std::multiset<std::uint64_t> wakes_;  // of the threads in sleep_for
    std::vector<Timer> timers_;
    std::vector<std::string> names_;
};

}  // namespace quendle
