// The keyboard event tap on "quendle-fn-listener": the one monitor whose Fn
// observations drive dictation, and the one that sees the chords.
#include <cstdio>
#include <string>

#include "common/debug_log.h"
#include "macos/push_to_talk/key_monitors.h"
#include "macos/push_to_talk/shortcut_event.h"
#include "quendle/native/qn_system.h"

namespace quendle::macos {
namespace {

const char* word(bool value) {
    return value ? "true" : "false";
}

bool on_tap(void* context, std::uint32_t type, std::uint16_t key_code, std::uint64_t flags) {
    return static_cast<KeyMonitors*>(context)->on_tap_event(type, key_code, flags);
}

void log_fn_event(std::uint32_t type, std::uint16_t key_code, bool pressed, std::uint64_t flags) {
    if (!debug_enabled()) return;
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(flags));
    debug_log("tap: fn event_type=" + std::to_string(type) + " keycode=" +
              std::to_string(key_code) + " secondary_fn=" + word(pressed) + " flags=" + hex);
}

}  // namespace

void KeyMonitors::run_event_tap() {
    while (!stopping()) {
        // Read again on every start, so granting accessibility turns a
        // listen-only tap into an active filter at the next restart.
        const bool trusted = qn_ax_is_process_trusted();
        const bool listen = qn_listen_event_preflight();
        debug_log(std::string("tap: starting (active=") + word(trusted) + ", ax=" + word(trusted) +
                  ", listen=" + word(listen) + ")");
        const QnEventTap tap = qn_event_tap_create(trusted, on_tap, this);
        if (!tap) {
            debug_log("tap: creation FAILED (permission missing?)");
            with_app(
                [](shell::App& app) { (void)app.emit("keyboard-listener-unavailable", nullptr); });
            seams_.clock.sleep_for(kTapRetry);
            continue;
        }
        {
            std::lock_guard lock(tap_mu_);
            tap_loop_ = qn_run_loop_current();
        }
        // A stop that came before the loop runs makes it return at once.
        if (!stopping()) qn_run_loop_run();
        qn_event_tap_release(tap);
        if (stopping()) break;
        debug_log("tap: run loop exited (tap disabled), restarting");
        with_app([](shell::App& app) { (void)app.emit("keyboard-listener-restarting", nullptr); });
        seams_.clock.sleep_for(kTapRestart);
    }
}

bool KeyMonitors::on_tap_event(std::uint32_t type, std::uint16_t key_code, std::uint64_t flags) {
    std::shared_lock use(use_);
    if (stopping_) return true;
    FnRouting& routing = seams_.routing;
    if (type == QN_EVENT_TAP_DISABLED_BY_TIMEOUT || type == QN_EVENT_TAP_DISABLED_BY_USER_INPUT) {
        const auto owner = native_dictation_on_interrupted(app_, routing.effects);
        {
            auto held = keys_.lock();
            *held = KeyState{};
            emit_shortcut_state(app_, false, ShortcutEndReason::Interrupted, owner);
        }
        // The thread makes a new tap once its run loop has returned.
        qn_run_loop_stop(qn_run_loop_current());
        return true;
    }
    if (type != QN_EVENT_KEY_DOWN && type != QN_EVENT_KEY_UP && type != QN_EVENT_FLAGS_CHANGED)
        return true;
    const bool fn_seen = (flags & kSecondaryFnFlag) != 0;
    if (key_code != kFnKeyCode && type != QN_EVENT_KEY_UP) {
        const bool fn_down = keys_.with([](const KeyState& k) { return k.function; });
        if (fn_down || fn_seen) {
            native_dictation_on_interference(routing.effects);
            (void)app_.emit("fn-action-filtered", nullptr);
        }
    }
    if (key_code == kSpaceKeyCode && type != QN_EVENT_FLAGS_CHANGED) {
        const bool pressed = type == QN_EVENT_KEY_DOWN;
        // The key-state lock is released before the chord reaches the machine.
        const ChordEdge edge =
            keys_.with([&](KeyState& k) { return k.set_space(pressed, fn_seen); });
        if (edge.new_chord) {
            debug_log("tap: Fn+Space captured");
            native_dictation_on_chord(app_, 1, routing.effects);
            emit_shortcut_feedback(app_, "fn-space-captured");
        }
        return !edge.chord;
    }
    if (key_code == kLeftShiftKeyCode && type == QN_EVENT_FLAGS_CHANGED) {
        // The flags cannot tell which Shift moved; the key's own state can.
        const bool pressed = qn_key_state(kLeftShiftKeyCode);
        const ChordEdge edge =
            keys_.with([&](KeyState& k) { return k.set_left_shift(pressed, fn_seen); });
        if (edge.new_chord) {
            debug_log("tap: Fn+left Shift captured");
            native_dictation_on_chord(app_, 2, routing.effects);
            emit_shortcut_feedback(app_, "fn-left-shift-captured");
        }
        return !edge.chord;
    }
    if (key_code == kFnKeyCode) {
        log_fn_event(type, key_code, fn_seen, flags);
        const bool rising =
            update_function_state(app_, keys_, FnInputSource::EventTap, fn_seen, routing);
        if (rising && fn_seen) (void)app_.emit("fn-capture-active", "event-tap");
        return false;
    }
    return true;
}

}  // namespace quendle::macos
