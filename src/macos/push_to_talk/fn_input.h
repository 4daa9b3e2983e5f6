#pragma once
// The Fn key's way into push-to-talk: one observation into the machine, the
// key state and "shortcut-state"; the chord, interruption and interference
// entry points; whether the main page owns the gesture; and the chord
// feedback that shows the overlay. Every key monitor calls these, from its
// own thread.
//
// Lock order: the PTT lock and the key-state lock are never held together.

#include <cstdint>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "common/time.h"
#include "macos/push_to_talk/fn_capture_lease.h"
#include "macos/push_to_talk/grace_timer.h"
#include "macos/push_to_talk/key_state.h"
#include "macos/push_to_talk/ptt_effects.h"
#include "macos/push_to_talk/ptt_machine.h"
#include "shell/shell.h"

namespace quendle::macos {

// What the Fn entry points act on: the machine and its effects, the grace
// thread, the capture lease and the clock whose wall time the lease is read at.
struct FnRouting {
    PttEffects& effects;
    GraceTimer& grace;
    Guarded<FnCaptureLease>& lease;
    Clock& clock;
};
// PTT_EFFECTS, the process's grace thread, FN_CAPTURE_LEASE and the system clock.
FnRouting& process_fn_routing();

// One Fn observation: the machine first, then, under the key-state lock, the
// key state and "shortcut-state". True only when the machine accepted it and
// it is a rising edge of the key state's `function`.
bool update_function_state(shell::App& app, Guarded<KeyState>& keys, FnInputSource source,
                           bool pressed, FnRouting& routing = process_fn_routing());

// The machine's `fn_input`, and the 200 ms grace for the ticket it hands out.
// None when the machine refused the source.
std::optional<FnInputStep::Report> native_dictation_on_fn(
    shell::App& app, FnInputSource source, bool pressed, FnRouting& routing = process_fn_routing());

// Fn+Space (mode 1) or Fn+Left Shift (mode 2) seen by the event tap.
void native_dictation_on_chord(shell::App& app, std::uint8_t mode,
                               PttEffects& effects = PTT_EFFECTS());
// The event tap was disabled; answers the owner of the gesture it cut short.
std::optional<FnOwner> native_dictation_on_interrupted(shell::App& app,
                                                       PttEffects& effects = PTT_EFFECTS());
// Fn used together with another key. Never an effect, so no transition.
void native_dictation_on_interference(PttEffects& effects = PTT_EFFECTS());

// Emits the chord event, then shows the overlay (placed first when it was
// hidden) on the event-loop thread, after the event: the tap never waits
// for that thread.
void emit_shortcut_feedback(shell::App& app, const std::string& event);

// The main window has focus while Quendle is the frontmost application, and
// the capture lease is active now; both are read every time, focus first.
bool fn_owned_by_webview(shell::App& app, FnRouting& routing = process_fn_routing());
bool webview_owns_fn(bool lease_active, bool main_window_focused);

}  // namespace quendle::macos
