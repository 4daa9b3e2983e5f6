/*
 * Opens a latch under its mutex and wakes its waiters, with a wait that runs either on real time
 * or on a clock driven from elsewhere.
 */
#include "common/latch.h"

namespace quendle {

std::shared_ptr<Latch> Latch::make() {
    return std::shared_ptr<Latch>(new Latch());
}

void Latch::signal() {
    {
        std::lock_guard lock(mu_);
        open_ = true;
    }
    changed_.notify_all();
}

bool Latch::signalled() {
    std::lock_guard lock(mu_);
    return open_;
}

bool Latch::wait(Clock& clock, Scheduler& scheduler, Millis limit) {
    std::unique_lock lock(mu_);
    if (open_) return true;
    if (&clock == &system_clock()) {
        return changed_.wait_for(lock, limit, [&] { return open_; });
    }
    const std::uint64_t deadline = clock.steady_ms() + static_cast<std::uint64_t>(limit.count());
    // The timer's task takes this same mutex, so a scheduler running it within the call would
    // deadlock if it were held. The weak pointer lets the latch die before its timer.
    lock.unlock();
    scheduler.schedule("latch-limit", limit, [self = weak_from_this()] {
        if (auto latch = self.lock()) {
            // Taking the lock orders the wake-up after a waiter's test of the time.
            { std::lock_guard hold(latch->mu_); }
            latch->changed_.notify_all();
        }
    });
    lock.lock();
    while (!open_ && clock.steady_ms() < deadline) changed_.wait(lock);
    return open_;
}

}  // namespace quendle
