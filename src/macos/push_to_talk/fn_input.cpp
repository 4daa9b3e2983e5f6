/*
 * Carries an Fn observation from a key monitor through the push-to-talk machine, and only if the
 * machine reports it on to the key state and the "shortcut-state" event. Before the machine step
 * it works out whether the page or dictation owns the press, from window focus and the capture
 * lease. Chords and interruptions go through a transition with effects, while interference changes
 * the machine directly.
 */
#include "macos/push_to_talk/fn_input.h"

#include "common/debug_log.h"
#include "macos/push_to_talk/shortcut_event.h"
#include "quendle/native/qn_keyboard.h"

namespace quendle::macos {
namespace {

// Where a hidden overlay appears before a chord shows it.
void place_hidden_overlay(shell::App&) {}

void show_overlay_for_chord(shell::App& app) {
    const shell::WindowState overlay = app.window_state(shell::kOverlayLabel);
    if (!overlay.exists) return;
    // Placed only while hidden, so an overlay already on screen is not moved.
    if (!overlay.visible) place_hidden_overlay(app);
    (void)app.show_window(shell::kOverlayLabel);
}

}  // namespace

FnRouting& process_fn_routing() {
    static auto* routing =
        new FnRouting{PTT_EFFECTS(), fn_action_timer(), FN_CAPTURE_LEASE(), system_clock()};
    return *routing;
}

bool update_function_state(shell::App& app, Guarded<KeyState>& keys, FnInputSource source,
                           bool pressed, FnRouting& routing) {
    // The machine runs before the key-state lock is taken: the two locks are
    // never held together.
    const auto report = native_dictation_on_fn(app, source, pressed, routing);
    // A refused observation leaves the key state as it was and emits nothing.
    if (!report) return false;
    auto held = keys.lock();
    const bool rising = held->set_function(pressed);
    // Emitted with the key-state lock still held, so monitors on different threads cannot send
    // their events in another order than they changed the state.
    emit_shortcut_state(app, pressed,
                        pressed ? std::nullopt : std::optional(ShortcutEndReason::Release),
                        report->owner);
    return rising;
}

std::optional<FnInputStep::Report> native_dictation_on_fn(shell::App& app, FnInputSource source,
                                                          bool pressed, FnRouting& routing) {
    // Asked before the transition, so the machine step gets a settled answer and does no focus
    // query or lease locking itself.
    const bool webview_owns = fn_owned_by_webview(app, routing);
    const FnInputStep step = transition(
        app, [&](PushToTalk& p) { return p.fn_input(source, pressed, webview_owns); },
        routing.effects);
    if (!step.report) return std::nullopt;
    if (pressed && step.report->owner == FnOwner::Webview)
        debug_log("native dictation: Fn gesture owned by the onboarding practice page");
    // Armed only after the transition has returned; a step without a ticket needs no grace.
    if (step.report->ticket) routing.grace.arm(app, *step.report->ticket);
    return step.report;
}

void native_dictation_on_chord(shell::App& app, std::uint8_t mode, PttEffects& effects) {
    transition(
        app, [mode](PushToTalk& p) { return p.chord(mode); }, effects);
}

std::optional<FnOwner> native_dictation_on_interrupted(shell::App& app, PttEffects& effects) {
    return transition(
               app, [](PushToTalk& p) { return p.interrupt(); }, effects)
        .owner;
}

void native_dictation_on_interference(PttEffects& effects) {
    lock_ptt(effects.ptt())->interfere();
}

void emit_shortcut_feedback(shell::App& app, const std::string& event) {
    (void)app.emit(event, nullptr);
    // The posted task keeps a reference to the application, which must outlive it. Whether the
    // overlay is visible is read when the task runs, not when it is posted.
    app.post_to_main([&app] { show_overlay_for_chord(app); });
}

bool fn_owned_by_webview(shell::App& app, FnRouting& routing) {
    // A focused main window is not enough while another application is in front.
    const bool focused = app.has_focus(shell::kMainLabel) && qn_app_is_active();
    const bool lease = fn_capture_lease_active(routing.clock.wall_ms(), routing.lease);
    return webview_owns_fn(lease, focused);
}

bool webview_owns_fn(bool lease_active, bool main_window_focused) {
    return lease_active && main_window_focused;
}

}  // namespace quendle::macos
