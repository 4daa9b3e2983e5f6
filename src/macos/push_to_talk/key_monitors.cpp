/*
 * Starts four independent watchers of the Fn key: an event tap, a key-state poller, AppKit
 * monitors and an IOHID listener. What the last three see goes through observe_fn into
 * update_function_state, tagged with its source, so that the machine can tell the reports apart.
 * Threads are started through spawn, which counts them in running_, and stop raises the flag that
 * their polling loops check.
 */
#include "macos/push_to_talk/key_monitors.h"

#include <string>

#include "common/debug_log.h"
#include "macos/push_to_talk/fn_hid.h"
#include "macos/push_to_talk/keyboard_permissions.h"
#include "quendle/native/qn_system.h"

namespace quendle::macos {
namespace {

// Bit 23, or 0x800000, is the function modifier in AppKit's event flags.
constexpr std::uint64_t kAppKitFnFlag = std::uint64_t{1} << 23;

const char* word(bool value) {
    return value ? "true" : "false";
}

void on_appkit_flags_changed(void* context, std::uint16_t key_code, std::uint64_t flags) {
    // Other modifiers change flags too, and the Fn bit can be set in their events while Fn is
    // held, so only the Fn key's own event counts.
    if (key_code != kFnKeyCode) return;
    const bool pressed = (flags & kAppKitFnFlag) != 0;
    debug_log(std::string("appkit: fn keycode=") + std::to_string(key_code) +
              " pressed=" + word(pressed));
    static_cast<KeyMonitors*>(context)->observe_fn(FnInputSource::AppKitFlagsChanged, pressed);
}

}  // namespace

KeyMonitors::KeyMonitors(shell::App& app, MonitorSeams seams)
    : app_(app), seams_(seams), hid_(std::make_unique<HidCallbackContext>(*this)) {}

KeyMonitors::~KeyMonitors() {
    stop();
}

void KeyMonitors::start() {
    debug_log(std::string("install: listen_event=") + word(qn_listen_event_preflight()) +
              " ax_trusted=" + word(qn_ax_is_process_trusted()));
    start_event_tap();
    start_state_poller();
    install_appkit_monitors();
    start_iohid_monitor();
}

// A monitor that cannot start is no reason to stop the others, or set-up.
void KeyMonitors::start_event_tap() {
    if (spawn("quendle-fn-listener", &KeyMonitors::run_event_tap)) return;
    debug_log("failed to start fn listener thread");
    with_app([](shell::App& app) { (void)app.emit("keyboard-listener-unavailable", nullptr); });
}

void KeyMonitors::start_state_poller() {
    if (spawn("quendle-fn-state-poller", &KeyMonitors::run_state_poller)) return;
    debug_log("failed to start fn state poller thread");
}

void KeyMonitors::install_appkit_monitors() {
    // AppKit's global monitors see events bound for other applications and local ones those of
    // this application, so both kinds are needed.
    for (bool global : {true, false}) {
        if (!qn_add_flags_changed_monitor(global, on_appkit_flags_changed, this))
            debug_log("appkit: monitor install failed");
    }
}

void KeyMonitors::start_iohid_monitor() {
    // Set before the thread exists; stored afterwards, it could overwrite the status the thread
    // has already reported.
    seams_.iohid_status.store(static_cast<std::uint8_t>(IohidStatus::starting),
                              std::memory_order_release);
    if (spawn("quendle-iohid-fn-listener", &KeyMonitors::run_iohid_monitor)) return;
    debug_log("failed to start IOHID fn listener thread");
    // Not "starting" for ever: nothing will ever read the Fn elements.
    seams_.iohid_status.store(static_cast<std::uint8_t>(IohidStatus::unavailable),
                              std::memory_order_release);
    with_app([](shell::App& app) { (void)app.emit("fn-hid-listener-unavailable", nullptr); });
}

bool KeyMonitors::spawn(const char* name, void (KeyMonitors::*body)()) {
    // Raised before the spawn, so a body that ends at once cannot lower the count first; a failed
    // start takes it back below.
    ++running_;
    auto started = seams_.spawner.spawn(name, [this, body] {
        (this->*body)();
        --running_;
    });
    if (started) return true;
    --running_;
    return false;
}

void KeyMonitors::stop() {
    // Stays empty when no tap loop is recorded, and then there is nothing to stop.
    std::optional<QnRunLoop> loop;
    {
        // Exclusive against the shared lock in stopping(). It is released before tap_mu_ is taken,
        // so the two are not held together here.
        std::unique_lock use(use_);
        stopping_ = true;
    }
    {
        std::lock_guard lock(tap_mu_);
        loop = tap_loop_;
    }
    // Called on a copy of the handle after tap_mu_ is released.
    if (loop) qn_run_loop_stop(*loop);
}

bool KeyMonitors::stopping() {
    std::shared_lock use(use_);
    return stopping_;
}

void KeyMonitors::observe_fn(FnInputSource source, bool pressed) {
    with_app([&](shell::App& app) {
        // The rising-edge answer is not needed here; the state change and the event have already
        // happened inside the call.
        update_function_state(app, keys_, source, pressed, seams_.routing);
    });
}

void KeyMonitors::run_state_poller() {
    // As no press is assumed at the start, a key already held is reported on the first pass.
    bool last = false;
    while (!stopping()) {
        const bool pressed = qn_key_state(kFnKeyCode);
        if (pressed != last) {
            last = pressed;
            debug_log(std::string("cgs-poller: pressed=") + word(pressed));
            observe_fn(FnInputSource::HidState, pressed);
        }
        // A stop is noticed after at most one such pause, and a press and release that both fall
        // within one pause go unseen by this monitor.
        seams_.clock.sleep_for(kKeyStatePoll);
    }
}

}  // namespace quendle::macos
