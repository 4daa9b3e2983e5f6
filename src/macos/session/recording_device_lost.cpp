// Where the recorder reports a disconnected input device, on the thread the
// system posted the disconnect on.
#include "config/windows.h"
#include "macos/session/session_control.h"
#include "quendle/native/qn_native_dictation.h"

extern "C" void qn_native_recording_device_lost(uint64_t session) {
    using namespace quendle;
    shell::App* app = config::app_handle();
    if (!app) return;
    macos::SessionControl& control = macos::session_control();
    (void)control.spawner.spawn("quendle-device-lost", [app, &control, session] {
        macos::on_recording_device_lost(*app, session, control);
    });
}
