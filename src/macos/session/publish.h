#pragma once
// The one way a phase of a native dictation reaches the pages, and the two
// tests every later stage of a dictation makes before it acts.

#include <cstdint>
#include <optional>
#include <string_view>

#include "dictation_state/native_update.h"
#include "dictation_state/types.h"
#include "macos/session/session_control.h"
#include "shell/shell.h"

namespace quendle::macos {

// "assistant" for 1, "translation" for 2, "dictation" for every other mode.
std::string_view native_mode_name(std::uint8_t mode);

// The usage tracker hears the phase while the owner is current; the snapshot
// is offered to the store either way, an accepted one goes to every window as
// "dictation-state", and then, when asked, the capsule is laid out and shown.
void publish_native(shell::App& app, std::uint64_t session, std::uint8_t mode,
                    const std::optional<dictation_state::CapturedOwner>& owner,
                    dictation_state::Phase phase, dictation_state::NativeUpdate update,
                    bool show_overlay);

// False for a session cancelled while it was being processed, for the rest
// of the process.
bool session_not_canceled(std::uint64_t session, SessionControl& control = session_control());

}  // namespace quendle::macos
