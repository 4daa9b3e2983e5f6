#pragma once
// The pages' commands of native dictation: the readiness gate, and ending or
// aborting a dictation.

#include <optional>
#include <string>

#include "commands/command_table.h"
#include "common/result.h"
#include "dictation_state/readiness_gate.h"
#include "shell/shell.h"

namespace quendle::macos {

class SessionControl;
SessionControl& session_control();

// "set_native_dictation_gate": main window only. A switch to another account
// raises the epoch after the gate's lock is released, even when hiding the
// preparing board failed; that failure is still the reply.
Result<void, std::string> set_native_dictation_gate(
    shell::App& app, const std::string& window_label,
    const std::optional<std::string>& block_reason,
    const std::optional<std::string>& local_scope_id,
    Guarded<dictation_state::NativeDictationGate>& gate = dictation_state::NATIVE_DICTATION_GATE());

// The rows "set_native_dictation_gate", "finish_native_dictation" and
// "cancel_native_dictation".
void register_native_dictation_commands(commands::CommandTable& table,
                                        SessionControl& control = session_control());

}  // namespace quendle::macos
