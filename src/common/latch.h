#pragma once
// A one-shot signal that a thread waits for with a time limit measured on a
// Clock, so that tests run the limit on virtual time.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/time.h"

namespace quendle {

class Latch : public std::enable_shared_from_this<Latch> {
  public:
    // Shared, because a wake-up timer may fire after the waiter has gone.
    static std::shared_ptr<Latch> make();

    // Opens the latch for good; every waiter, present and future, passes.
    void signal();
    bool signalled();
    // Waits until the latch opens or `limit` has passed on `clock`; true when
    // it opened. The system clock waits on real time; any other clock is
    // woken at the limit by a timer of `scheduler`, which is how a virtual
    // clock's time reaches a waiter.
    bool wait(Clock& clock, Scheduler& scheduler, Millis limit);

  private:
    Latch() = default;
    std::mutex mu_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace quendle
