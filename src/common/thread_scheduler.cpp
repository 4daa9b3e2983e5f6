/*
 * Runs tasks after a delay using one waiting thread. Scheduling stores a timer in a map ordered by
 * due time and wakes the waiter, which sleeps until the earliest one, removes it and starts its
 * task on another thread. The mutex guards the timers and the stop flag.
 */
#include "common/thread_scheduler.h"

#include <algorithm>
#include <system_error>

#include "common/debug_log.h"
#include "common/threads.h"

namespace quendle {

ThreadScheduler::~ThreadScheduler() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (waiter_.joinable()) waiter_.join();
}

void ThreadScheduler::schedule(std::string thread_name, Millis delay, std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (!waiter_.joinable()) {
        try {
            waiter_ = std::thread([this] {
                set_current_thread_name("quendle-timers");
                wait_for_due();
            });
        } catch (const std::system_error& e) {
            debug_log(std::string("timer thread not started: ") + e.what());
            // This task is dropped; waiter_ stays unjoinable, so the next call tries again.
            return;
        }
    }
    timers_.emplace(std::chrono::steady_clock::now() + std::max(Millis(0), delay),
                    Timer{std::move(thread_name), std::move(task)});
    // The new timer may be due before the one being waited for.
    changed_.notify_all();
}

void ThreadScheduler::wait_for_due() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        if (timers_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto next = timers_.begin();
        if (std::chrono::steady_clock::now() < next->first) {
            changed_.wait_until(lock, next->first);
            continue;
        }
        Timer due = std::move(next->second);
        timers_.erase(next);
        // Released so that starting a thread does not block schedule.
        lock.unlock();
        (void)spawn_named_thread(std::move(due.name), std::move(due.task));
        lock.lock();
    }
}

}  // namespace quendle
