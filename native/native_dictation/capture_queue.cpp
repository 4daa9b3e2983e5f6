/*
 * Hands each caller's work to one lazily started thread and blocks the caller until it has run.
 * Callers and the thread share mu_ and the single condition changed_, so wake-ups use notify_all:
 * a lone notify could reach the wrong waiter.
 */
#include "native_dictation/capture_queue.h"

#include <system_error>

#include "common/threads.h"

namespace quendle::qn {

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool SerialQueue::on_queue() {
    std::lock_guard lock(mu_);
    return started_ && std::this_thread::get_id() == id_;
}

void SerialQueue::run_sync(const std::function<void()>& work) {
    std::unique_lock lock(mu_);
    if (!started_) {
        try {
            thread_ = std::thread([this] { serve(); });
            id_ = thread_.get_id();
            started_ = true;
        } catch (const std::system_error&) {
        }
    }
    if (!started_) {
        lock.unlock();
        std::lock_guard serial(inline_mu_);
        work();
        return;
    }
    bool done = false;
    work_.push_back([&] {
        work();
        std::lock_guard hold(mu_);
        done = true;
        changed_.notify_all();
    });
    changed_.notify_all();
    changed_.wait(lock, [&] { return done; });
}

void SerialQueue::serve() {
    set_current_thread_name(name_);
    std::unique_lock lock(mu_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !work_.empty(); });
        // Tested after the wait, so work queued before stopping_ was set still runs before the
        // thread ends.
        if (work_.empty()) return;
        auto next = std::move(work_.front());
        work_.pop_front();
        // Released while the work runs, since the queued lambda takes mu_ itself to set done.
        lock.unlock();
        next();
        lock.lock();
    }
}

}  // namespace quendle::qn
