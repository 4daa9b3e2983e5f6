#include "macos/install.h"

#include "common/debug_log.h"
#include "common/time.h"
#include "macos/push_to_talk/fn_input.h"
#include "macos/push_to_talk/key_monitors.h"
#include "macos/push_to_talk/keyboard_permissions.h"
#include "macos/realtime/deepgram_realtime.h"
#include "macos/realtime/realtime_session.h"
#include "macos/session/session_control.h"
#include "session_store/store.h"
#include "session_store/website.h"

namespace quendle::macos {

void install(shell::App& app) {
    // What a crashed process left is removed before any recording can start.
    install_native_dictation();
    // So are the temporary files of its encrypted writes: nothing reads them,
    // nothing counts them against a limit, and they hold encrypted secrets.
    if (auto dir = session_store::credential_directory(app)) {
        auto removed = session_store::remove_leftover_temporary_files(dir.value());
        if (!removed) {
            debug_log("session store: leftover temporary files not removed: " + removed.error());
        } else if (removed.value() > 0) {
            debug_log("session store: removed " + std::to_string(removed.value()) +
                      " leftover temporary files");
        }
    }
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
