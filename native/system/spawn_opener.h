#pragma once
// Opening a web address in the user's browser on a desktop without the
// simulated system: the freedesktop opener started directly (no shell), with
// standard input on /dev/null and no descriptor of ours beyond the standard
// three. Every child is reaped by a wait on its own pid.

#include <string>

#include "common/time.h"
#include "system/qn_system_drivers.h"

namespace quendle::qn {

inline constexpr char kDesktopOpener[] = "xdg-open";
// How long a waiting caller waits for the opener to exit. The opener may stay
// until the browser it started ends, so one still running then has opened.
inline constexpr Millis kOpenerWaitLimit{5'000};

// Starts `program` (looked up through PATH) with `url` as its one argument.
// Without `wait`: opened once it started. With `wait`: the exit status, or
// opened when it still runs kOpenerWaitLimit later (timed by `scheduler`).
OpenOutcome spawn_opener(const std::string& url, bool wait, Scheduler& scheduler,
                         const std::string& program = kDesktopOpener);

}  // namespace quendle::qn
