#pragma once
// "shortcut-state": how the pages follow the Fn key. The key monitors emit it
// for every accepted Fn press and release and whenever the event tap is
// interrupted.

#include <cstdint>
#include <optional>

#include "common/json.h"
#include "macos/push_to_talk/ptt_machine.h"
#include "shell/shell.h"

namespace quendle::macos {

enum class Shortcut : std::uint8_t { Fn };
enum class ShortcutEndReason : std::uint8_t { Release, Interrupted };

struct ShortcutEvent {
    Shortcut shortcut = Shortcut::Fn;
    bool active = false;                      // a press; false for a release or an interruption
    std::optional<ShortcutEndReason> reason;  // none for a press
    std::optional<FnOwner> owner;             // none when no gesture was held

    // {"shortcut","active","reason","owner"} in this order, every key written.
    Json to_json() const;
};

// Writes a debug line and emits "shortcut-state" to every window; a failed
// emit is ignored. Takes no lock of its own.
void emit_shortcut_state(shell::App& app, bool active, std::optional<ShortcutEndReason> reason,
                         std::optional<FnOwner> owner);

}  // namespace quendle::macos
