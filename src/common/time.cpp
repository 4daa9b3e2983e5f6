/*
 * Supplies the real clock, scheduler and spawner, and a virtual clock moved by hand. The virtual
 * clock keeps one counter under a mutex; its wall time is that counter plus an offset. Advancing
 * it steps the counter from one due timer to the next, runs the tasks on the calling thread and
 * wakes sleeping threads.
 */
#include "common/time.h"

#include <algorithm>
#include <thread>

#include "common/debug_log.h"
#include "common/thread_scheduler.h"
#include "common/threads.h"

namespace quendle {
namespace {

class SystemClock final : public Clock {
  public:
    std::uint64_t wall_ms() override { return unix_now_ms(); }
    std::uint64_t steady_ms() override {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    void sleep_for(Millis duration) override { std::this_thread::sleep_for(duration); }
};

class ThreadSpawner final : public Spawner {
  public:
    Result<void, std::string> spawn(std::string thread_name, std::function<void()> job) override {
        return spawn_named_thread(std::move(thread_name), std::move(job));
    }
};

}  // namespace

// Process-wide singletons are created once and never destroyed, so no static
// destructor can race a worker thread at exit.
Clock& system_clock() {
    static auto* clock = new SystemClock();
    return *clock;
}

Scheduler& thread_scheduler() {
    static auto* scheduler = new ThreadScheduler();
    return *scheduler;
}

Spawner& thread_spawner() {
    static auto* spawner = new ThreadSpawner();
    return *spawner;
}

VirtualClock::VirtualClock(std::uint64_t start_wall_ms, Mode mode)
    : mode_(mode), wall_offset_(start_wall_ms) {}

std::uint64_t VirtualClock::wall_ms() {
    std::lock_guard lock(mu_);
    return wall_offset_ + now_;
}

std::uint64_t VirtualClock::steady_ms() {
    std::lock_guard lock(mu_);
    return now_;
}

void VirtualClock::sleep_for(Millis duration) {
    // mode_ is not changed after construction, so it is read without the lock. advance takes the
    // lock itself, so it must not be held here.
    if (mode_ == Mode::auto_advance) {
        advance(duration);
        return;
    }
    std::unique_lock lock(mu_);
    const std::uint64_t wake =
        now_ + static_cast<std::uint64_t>(std::max<long long>(0, duration.count()));
    ++sleeping_;
    // Erasing by this iterator removes just this thread's entry when several threads share a
    // wake-up time.
    const auto entry = wakes_.insert(wake);
    moved_.wait(lock, [&] { return now_ >= wake; });
    wakes_.erase(entry);
    --sleeping_;
}

void VirtualClock::schedule(std::string thread_name, Millis delay, std::function<void()> task) {
    std::lock_guard lock(mu_);
    names_.push_back(thread_name);
    // Nothing runs here: a timer with delay 0 waits for the next advance, and advance of 0 is
    // enough to run it. The order number settles ties between equal due times.
    timers_.push_back(
        Timer{now_ + static_cast<std::uint64_t>(std::max<long long>(0, delay.count())),
              next_order_++, std::move(thread_name), std::move(task)});
}

void VirtualClock::advance(Millis duration) {
    std::unique_lock lock(mu_);
    const std::uint64_t target =
        now_ + static_cast<std::uint64_t>(std::max<long long>(0, duration.count()));
    // Step through each timer's due time so a timer sees the clock at its own moment.
    for (;;) {
        // Searched afresh each round because a task may have added timers. Advancing 20 from 0
        // with timers at 10 and 30 runs the first at 10 and stops at 20; if that task adds one
        // with delay 5, it runs at 15 in the same call.
        auto next =
            std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
        if (next == timers_.end() || next->due > target) break;
        now_ = std::max(now_, next->due);
        moved_.notify_all();
        run_due_timers(lock);
    }
    now_ = target;
    moved_.notify_all();
}

// The caller must hold the lock, and holds it again on return.
void VirtualClock::run_due_timers(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        auto next =
            std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
        if (next == timers_.end() || next->due > now_) return;
        // The task is moved out and its timer erased before unlocking, since the task may change
        // timers_. It runs unlocked because schedule and wall_ms take the same mutex and would
        // otherwise deadlock.
        auto task = std::move(next->task);
        timers_.erase(next);
        lock.unlock();
        task();
        lock.lock();
    }
}

void VirtualClock::set_wall_ms(std::uint64_t wall_ms) {
    std::lock_guard lock(mu_);
    // Unsigned wrap-around keeps this exact: with now_ at 500, setting 200 wraps the offset, and
    // adding 500 gives 200 again.
    wall_offset_ = wall_ms - now_;
}

std::size_t VirtualClock::pending_timers() {
    std::lock_guard lock(mu_);
    return timers_.size();
}

std::size_t VirtualClock::sleeping() {
    std::lock_guard lock(mu_);
    return sleeping_;
}

std::size_t VirtualClock::waiting() {
    std::lock_guard lock(mu_);
    // upper_bound skips wake-up times already reached: with wakes at 10, 20 and 30 and now_ at 20,
    // the result is 1.
    return static_cast<std::size_t>(std::distance(wakes_.upper_bound(now_), wakes_.end()));
}

std::vector<std::string> VirtualClock::scheduled_names() {
    std::lock_guard lock(mu_);
    return names_;
}

}  // namespace quendle
