#pragma once
// The 200 ms grace after an Fn press. All graces wait on one long-lived
// thread, "quendle-fn-action", started by the first one: starting a thread
// inside the key callback would cost more than the callback may take. Every
// grace lasts the same 200 ms, so graces fall due in the order they were armed.

#include <memory>

#include "common/time.h"
#include "macos/push_to_talk/ptt_effects.h"
#include "macos/push_to_talk/ptt_machine.h"
#include "shell/shell.h"

namespace quendle::macos {

inline constexpr Millis kFnGrace{200};

class GraceTimer {
  public:
    explicit GraceTimer(PttEffects& effects);
    // Drops the graces not yet due and waits for the thread to leave; a thread
    // asleep on a virtual clock must be woken first.
    ~GraceTimer();
    GraceTimer(const GraceTimer&) = delete;
    GraceTimer& operator=(const GraceTimer&) = delete;

    // Runs `grace_elapsed` (ticket) through a transition 200 ms from now,
    // never cancelled. When the thread cannot be started this grace is
    // dropped, and the next one tries again.
    void arm(shell::App& app, GraceTicket ticket);

  private:
    struct Queue;
    void serve(Queue& queue);

    PttEffects& effects_;
    std::shared_ptr<Queue> queue_;
};

// The process's grace thread, on PTT_EFFECTS.
GraceTimer& fn_action_timer();

}  // namespace quendle::macos
