/*
 * Delivers a signal to the listener if one is set, else remembers it in a single flag that the
 * next wait_for or listen uses up. The state sits in Inner under one mutex, and repeated signals
 * with no taker merge into one.
 */
#include "analytics/service/notification.h"

namespace quendle::analytics::service {

Notification::Notification() : inner_(std::make_shared<Inner>()) {}

void Notification::notify() {
    std::lock_guard lock(inner_->mu);
    if (inner_->listener) {
        // Cleared as it is called, so a listener fires once; it runs with the mutex held and must
        // not call back into this object.
        std::exchange(inner_->listener, nullptr)();
        inner_->listener_fired = true;
        return;
    }
    inner_->pending = true;
    inner_->changed.notify_all();
}

void Notification::wait_for(Millis limit, Scheduler* scheduler) {
    std::unique_lock lock(inner_->mu);
    // Numbering keeps a late timer harmless: the timer of wait 2 sets timed_out to 2, which does
    // not end wait 3.
    const std::uint64_t wait = ++inner_->waits;
    auto done = [&] { return inner_->pending || inner_->closed || inner_->timed_out >= wait; };
    if (!done()) {
        if (scheduler) {
            std::weak_ptr<Inner> weak = inner_;
            // The timer callback takes the same mutex, so a scheduler that ran it at once would
            // deadlock if the lock were kept.
            lock.unlock();
            scheduler->schedule("quendle-analytics-flush-wait", limit, [weak, wait] {
                if (auto inner = weak.lock()) {
                    std::lock_guard hold(inner->mu);
                    inner->timed_out = std::max(inner->timed_out, wait);
                    inner->changed.notify_all();
                }
            });
            lock.lock();
            inner_->changed.wait(lock, done);
        } else {
            inner_->changed.wait_for(lock, limit, done);
        }
    }
    inner_->pending = false;
}

bool Notification::listen(std::function<void()> on_signal) {
    std::lock_guard lock(inner_->mu);
    if (std::exchange(inner_->pending, false)) return false;
    inner_->listener = std::move(on_signal);
    inner_->listener_fired = false;
    return true;
}

bool Notification::unlisten() {
    std::lock_guard lock(inner_->mu);
    inner_->listener = nullptr;
    return std::exchange(inner_->listener_fired, false);
}

void Notification::close() {
    std::lock_guard lock(inner_->mu);
    inner_->closed = true;
    inner_->changed.notify_all();
}

}  // namespace quendle::analytics::service
