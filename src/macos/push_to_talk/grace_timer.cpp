/*
 * Holds the tickets of Fn presses in a queue and, when each falls due, runs grace_elapsed for it
 * as a machine transition. arm appends from the key monitors' threads, and a single thread in
 * serve sleeps until the front entry is due. The destructor empties the queue and waits for that
 * thread, because serve still uses effects_.
 */
#include "macos/push_to_talk/grace_timer.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace quendle::macos {

// Shared with the thread through its own shared_ptr, so the mutex and condition are still there
// while it leaves, even once the destructor has returned.
struct GraceTimer::Queue {
    struct Grace {
        std::uint64_t due_ms;  // on the clock's steady time
        shell::App* app;
        GraceTicket ticket;
    };

    std::mutex mu;
    std::condition_variable changed;
    std::deque<Grace> graces;
    bool started = false;
    bool closed = false;
    bool thread_done = false;
};

GraceTimer::GraceTimer(PttEffects& effects)
    : effects_(effects), queue_(std::make_shared<Queue>()) {}

GraceTimer::~GraceTimer() {
    std::unique_lock lock(queue_->mu);
    queue_->closed = true;
    queue_->graces.clear();
    queue_->changed.notify_all();
    if (queue_->started) queue_->changed.wait(lock, [&] { return queue_->thread_done; });
}

void GraceTimer::arm(shell::App& app, GraceTicket ticket) {
    // On the steady clock, so changes of the wall time do not matter: armed at 5000, it is due at
    // 5200.
    const std::uint64_t due = effects_.seams().clock.steady_ms() + kFnGrace.count();
    std::lock_guard lock(queue_->mu);
    if (queue_->closed) return;
    if (!queue_->started) {
        auto started = effects_.seams().spawner.spawn("quendle-fn-action",
                                                      [this, queue = queue_] { serve(*queue); });
        if (!started) return;
        queue_->started = true;
    }
    queue_->graces.push_back({due, &app, ticket});
    queue_->changed.notify_all();
}

void GraceTimer::serve(Queue& queue) {
    Clock& clock = effects_.seams().clock;
    for (;;) {
        Queue::Grace next;
        {
            std::unique_lock lock(queue.mu);
            queue.changed.wait(lock, [&] { return !queue.graces.empty() || queue.closed; });
            // Closing clears the queue under this same lock, so woken with nothing queued means it
            // is time to leave.
            if (queue.graces.empty()) {
                queue.thread_done = true;
                queue.changed.notify_all();
                return;
            }
            // Copied but left in the queue, so the lock is free during the sleep and a key
            // callback can still arm.
            next = queue.graces.front();
        }
        // Graces armed meanwhile fall due later, so sleeping for the first
        // one never delays another; the clock is read again after waking.
        const std::uint64_t now = clock.steady_ms();
        if (next.due_ms > now) {
            clock.sleep_for(Millis(next.due_ms - now));
            continue;
        }
        {
            std::lock_guard lock(queue.mu);
            if (queue.graces.empty()) continue;
            // Still the entry copied above: only this thread pops, and arm adds at the back.
            queue.graces.pop_front();
        }
        transition(
            *next.app, [ticket = next.ticket](PushToTalk& p) { return p.grace_elapsed(ticket); },
            effects_);
    }
}

GraceTimer& fn_action_timer() {
    static auto* timer = new GraceTimer(PTT_EFFECTS());
    return *timer;
}

}  // namespace quendle::macos
