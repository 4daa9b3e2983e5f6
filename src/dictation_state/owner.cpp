/*
 * Gathers the live scope, server id and epoch in separate reads and lets the captured owner
 * compare them.
 */
#include "dictation_state/owner.h"

#include "config/settings.h"
#include "dictation_state/auth_epoch.h"
#include "dictation_state/readiness_gate.h"

namespace quendle::dictation_state {

bool owner_is_current(const CapturedOwner& owner) {
    return owner.is_current(native_gate_scope(), config::dictation_server_id(), auth_epoch());
}

}  // namespace quendle::dictation_state
