#pragma once
// NATIVE_SESSION_AUTHORIZED: the signed-in desktop session may run native
// dictation, that is, the desktop session was last confirmed by the service.
// False at start; every access sequentially consistent. Native dictation,
// explicit insertion and regeneration refuse to run while it is false. It
// lives below the domains because the settings record (a new namespace or
// profile clears it), the service client's session records and the dictation
// core all write it.

#include <atomic>

namespace quendle::config {

// The process-wide flag, created once and never destroyed.
std::atomic<bool>& NATIVE_SESSION_AUTHORIZED();

}  // namespace quendle::config
