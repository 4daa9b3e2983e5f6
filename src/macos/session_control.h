#pragma once
// Native dictation sessions: the process-wide state of the session control
// and what an account change does to the dictation on screen.

#include <atomic>
#include <cstdint>

#include "shell/shell.h"

namespace quendle::macos {

// The session control's process-wide statics, in one object that tests can
// build fresh.
struct SessionControl {
    // The session id of the latest start that passed its credential check; 0
    // before the first.
    std::atomic<std::uint64_t> NATIVE_LATEST_SESSION{0};
};

// The process's instance, created once and never destroyed.
SessionControl& session_control();

// An account change to `epoch`: the overlay is hidden on the event-loop thread
// when the published dictation belongs to an older epoch (or none is
// published), and an idle snapshot of the latest session under the new epoch
// is published and, when the store accepts it, sent to every window as
// "dictation-state".
void on_auth_epoch_changed(shell::App& app, std::uint64_t epoch,
                           SessionControl& control = session_control());

}  // namespace quendle::macos
