#pragma once
// The readiness gate: who may dictate right now. The main page fills it
// through `set_native_dictation_gate`; every start, the pre-warming and every
// "is this still the current account" check read it.
//
// Lock order: code that holds the gate's lock never takes DICTATION_STATE or
// raises the epoch; the capsule query reads the gate while holding
// DICTATION_STATE.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.h"
#include "common/json.h"

namespace quendle::dictation_state {

struct NativeDictationGate {
    // Why dictation may not start; none means ready. The initial empty reason
    // counts as preparing: until the page sets the gate, a press shows
    // "preparing" and records nothing.
    std::optional<std::string> block_reason = std::string();
    // The local scope id of the account that may dictate (trimmed, 1 to 512 bytes).
    std::optional<std::string> gate_owner;
    // +1 on every accepted update.
    std::uint64_t gate_version = 0;

    // Stores an accepted update (already validated by the command) and returns
    // whether it switched the gate to another account; the caller raises the
    // epoch after releasing the gate's lock.
    bool apply(std::optional<std::string> reason, std::optional<std::string> owner);
};

// A copy of the three fields taken under the lock.
using GateSnapshot = NativeDictationGate;

// The process-wide gate (NATIVE_DICTATION_GATE), created once and never destroyed.
Guarded<NativeDictationGate>& NATIVE_DICTATION_GATE();

// The scope the main page opened the gate with; none when the gate holds none.
std::optional<std::string> native_gate_scope(
    Guarded<NativeDictationGate>& gate = NATIVE_DICTATION_GATE());
std::uint64_t native_gate_version(Guarded<NativeDictationGate>& gate = NATIVE_DICTATION_GATE());
GateSnapshot native_gate_snapshot(Guarded<NativeDictationGate>& gate = NATIVE_DICTATION_GATE());
// The snapshot as the simulator's gate verb prints it:
// {"blockReason":TEXT|null,"localScopeId":TEXT|null,"version":N}.
Json native_gate_json(Guarded<NativeDictationGate>& gate = NATIVE_DICTATION_GATE());

// The empty reason, "checking_session" and "account_syncing": a press shows
// "preparing" rather than an error.
bool native_dictation_is_preparing(std::string_view reason);

// A phase of `session` may show the overlay only while no newer session started.
bool native_session_can_update_board(std::uint64_t session, std::uint64_t latest_session);

// True only when both owners are present and differ.
bool gate_switches_account(const std::optional<std::string>& old_owner,
                           const std::optional<std::string>& new_owner);

}  // namespace quendle::dictation_state
