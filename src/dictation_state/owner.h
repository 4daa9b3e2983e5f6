#pragma once
// Whether the account that owns a recording or an insertion is still the one
// signed in.

#include "dictation_state/types.h"

namespace quendle::dictation_state {

// The owner against the readiness gate's scope, the current dictation server
// id and the current AUTH_EPOCH. Lock-light: it runs inside insertion checks,
// on worker threads and on the main thread.
bool owner_is_current(const CapturedOwner& owner);

}  // namespace quendle::dictation_state
