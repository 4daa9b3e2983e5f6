#pragma once
// Timers on the real clock. One thread, "quendle-timers", waits for every
// pending timer; a due task runs on a detached thread of its own with the
// timer's name, so a task that blocks holds up no other timer. A timer whose
// thread cannot be started never fires.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/time.h"

namespace quendle {

class ThreadScheduler final : public Scheduler {
  public:
    ThreadScheduler() = default;
    // Stops the waiting thread; the timers still pending never fire.
    ~ThreadScheduler() override;
    ThreadScheduler(const ThreadScheduler&) = delete;
    ThreadScheduler& operator=(const ThreadScheduler&) = delete;

    void schedule(std::string thread_name, Millis delay, std::function<void()> task) override;

  private:
    struct Timer {
        std::string name;
        std::function<void()> task;
    };
    void wait_for_due();

    std::mutex mu_;
    std::condition_variable changed_;
    // By due time; timers due at the same moment keep their scheduling order.
    std::multimap<std::chrono::steady_clock::time_point, Timer> timers_;
    std::thread waiter_;  // started by the first timer
    bool stopping_ = false;
};

}  // namespace quendle
