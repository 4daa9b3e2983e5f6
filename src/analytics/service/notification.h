#pragma once
// The flush loop's two signals, `wake` and `cancel`. A signal wakes the one
// task that waits on it; given while none waits, it is remembered (at most
// one) and completes the next wait at once, so no signal is ever lost.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "common/time.h"

namespace quendle::analytics::service {

class Notification {
  public:
    Notification();

    void notify();

    // Waits at most `limit` for a signal; a remembered one ends the wait at
    // once and is used up. On virtual time `scheduler` ends the wait when the
    // limit has passed; without one the real clock does.
    void wait_for(Millis limit, Scheduler* scheduler);

    // Hands the next signal to `on_signal` (run under the notification's lock,
    // so it never outlives unlisten) instead of remembering it. False, and the
    // remembered signal used up, when one was already waiting.
    bool listen(std::function<void()> on_signal);
    // Ends listening; true when the listener took a signal meanwhile.
    bool unlisten();

    // Ends every wait, now and later, at once.
    void close();

  private:
    // Shared with the timers of waits on virtual time, which may fire late.
    struct Inner {
        std::mutex mu;
        std::condition_variable changed;
        bool pending = false;
        bool closed = false;
        std::function<void()> listener;
        bool listener_fired = false;
        std::uint64_t waits = 0;      // number of the latest wait
        std::uint64_t timed_out = 0;  // the newest wait whose limit passed
    };
    std::shared_ptr<Inner> inner_;
};

}  // namespace quendle::analytics::service
