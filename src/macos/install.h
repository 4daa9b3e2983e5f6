#pragma once
// The dictation core's set-up step, run once by the application's set-up hook.

#include "shell/shell.h"

namespace quendle::macos {

// Starts, in this order: the recorder (what a crashed process left removed,
// then the recorder registered with the push-to-talk worker); the encrypted
// store's leftover temporary files removed; the realtime clients as the
// session's runners (Speechmatics, then Deepgram); the Fn monitors (event tap,
// key-state poller, AppKit monitors, IOHID monitor) on the system's clock and
// threads. The monitors run for the rest of the process and let go of the
// application at teardown.
void install(shell::App& app);

}  // namespace quendle::macos
