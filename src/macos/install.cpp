#include "macos/install.h"

#include "common/time.h"
#include "macos/push_to_talk/fn_input.h"
#include "macos/push_to_talk/key_monitors.h"
#include "macos/push_to_talk/keyboard_permissions.h"
#include "macos/realtime/deepgram_realtime.h"
#include "macos/realtime/realtime_session.h"
#include "macos/session/session_control.h"

namespace quendle::macos {

void install(shell::App& app) {
    // What a crashed process left is removed before any recording can start.
    install_native_dictation();
    session_control().speechmatics_realtime = run_speechmatics_realtime;
    session_control().deepgram_realtime = [](const RealtimeJob& job) {
        return run_deepgram_realtime(job);
    };
    static auto* seams = new MonitorSeams{system_clock(), thread_scheduler(), thread_spawner(),
                                          IOHID_STATUS(), process_fn_routing()};
    // Its threads run for the rest of the process, so it is never freed.
    auto* monitors = new KeyMonitors(app, *seams);
    app.on_teardown([monitors] { monitors->stop(); });
    monitors->start();
}

}  // namespace quendle::macos
