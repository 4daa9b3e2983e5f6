/*
 * Turns a change of the Fn key's state into the JSON event the pages receive, with an optional
 * debug line beside it. Both are built from the same arguments, and nothing is kept between calls.
 */
#include "macos/push_to_talk/shortcut_event.h"

#include <string>

#include "common/debug_log.h"

namespace quendle::macos {
namespace {

const char* reason_name(ShortcutEndReason reason) {
    return reason == ShortcutEndReason::Release ? "release" : "interrupted";
}

}  // namespace

Json ShortcutEvent::to_json() const {
    Json out = Json::object();
    out["shortcut"] = "fn";
    out["active"] = active;
    out["reason"] = reason ? Json(reason_name(*reason)) : Json(nullptr);
    out["owner"] = owner ? Json(fn_owner_name(*owner)) : Json(nullptr);
    return out;
}

void emit_shortcut_state(shell::App& app, bool active, std::optional<ShortcutEndReason> reason,
                         std::optional<FnOwner> owner) {
    // The line is assembled only when debugging is on, so an ordinary key press costs no string
    // work.
    if (debug_enabled()) {
        std::string line = "emit_shortcut_state: shortcut=Fn active=";
        line += active ? "true" : "false";
        line += " reason=";
        line += reason ? reason_name(*reason) : "none";
        line += " owner=";
        line += owner ? fn_owner_name(*owner) : "none";
        debug_log(line);
    }
    (void)app.emit("shortcut-state", ShortcutEvent{Shortcut::Fn, active, reason, owner}.to_json());
}

}  // namespace quendle::macos
