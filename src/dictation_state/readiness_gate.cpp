/*
 * Keeps one process-wide record of why dictation is blocked and which account may use it. Writers
 * go through apply, which replaces both values, raises the version and reports an account switch.
 * Readers copy values out under the lock, so nothing they hold changes when the gate is updated
 * later.
 */
#include "dictation_state/readiness_gate.h"

namespace quendle::dictation_state {

bool NativeDictationGate::apply(std::optional<std::string> reason,
                                std::optional<std::string> owner) {
    block_reason = std::move(reason);
    gate_version += 1;
    // Must run before gate_owner is overwritten, because it needs the old value. Going from "a" to
    // "b" gives true; going from none to "b" gives false.
    const bool switched = gate_switches_account(gate_owner, owner);
    gate_owner = std::move(owner);
    return switched;
}

Guarded<NativeDictationGate>& NATIVE_DICTATION_GATE() {
    static auto* gate = new Guarded<NativeDictationGate>();
    return *gate;
}

std::optional<std::string> native_gate_scope(Guarded<NativeDictationGate>& gate) {
    return gate.with([](const NativeDictationGate& g) { return g.gate_owner; });
}

std::uint64_t native_gate_version(Guarded<NativeDictationGate>& gate) {
    return gate.with([](const NativeDictationGate& g) { return g.gate_version; });
}

GateSnapshot native_gate_snapshot(Guarded<NativeDictationGate>& gate) {
    return gate.with([](const NativeDictationGate& g) { return g; });
}

Json native_gate_json(Guarded<NativeDictationGate>& gate) {
    // One copy under one lock keeps the three values from the same update; separate reads could
    // mix two.
    const GateSnapshot g = native_gate_snapshot(gate);
    return Json{{"blockReason", g.block_reason ? Json(*g.block_reason) : Json(nullptr)},
                {"localScopeId", g.gate_owner ? Json(*g.gate_owner) : Json(nullptr)},
                {"version", g.gate_version}};
}

bool native_dictation_is_preparing(std::string_view reason) {
    return reason.empty() || reason == "checking_session" || reason == "account_syncing";
}

bool native_session_can_update_board(std::uint64_t session, std::uint64_t latest_session) {
    return session >= latest_session;
}

bool gate_switches_account(const std::optional<std::string>& old_owner,
                           const std::optional<std::string>& new_owner) {
    return old_owner && new_owner && *old_owner != *new_owner;
}

}  // namespace quendle::dictation_state
