#pragma once
// Account changes: raising the account epoch and what every raise sets off,
// and how the outcome of a token or account command moves the native-session
// flag (NATIVE_SESSION_AUTHORIZED).

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "desktop_auth/error.h"
#include "shell/shell.h"

namespace quendle::macos {

// Raises AUTH_EPOCH by one and runs auth_epoch_changed with the new value,
// which it returns.
std::uint64_t bump_auth_epoch(shell::App& app);

// The one place an account change takes effect, once per raised epoch, in
// this order: open dictation trackers closed as "account_changed", the
// analytics identity signed out, the debug line "auth epoch changed to {}",
// then the dictation on screen moved to the new epoch.
void auth_epoch_changed(shell::App& app, std::uint64_t epoch);

// Raises AUTH_EPOCH from exactly `epoch` to `epoch + 1` and then clears
// NATIVE_SESSION_AUTHORIZED; none, and nothing changed, when the epoch had
// already moved on. Concurrent rejections of one epoch raise it once.
std::optional<std::uint64_t> commit_native_session_rejection(std::uint64_t epoch);

// The service rejected credentials captured under `epoch`: the rejection is
// committed and its effects follow, or, for an older epoch, only a debug line.
void mark_native_session_unauthorized(shell::App& app, std::uint64_t epoch);

// The effects of a committed rejection: open trackers closed as
// "unauthorized", the epoch change announced, "native-session-unauthorized"
// sent to the pages.
void native_session_rejected(shell::App& app, std::uint64_t new_epoch);

// After a token or account command: a success sets the flag; an error that
// invalidates the session, while no session is stored for the server, clears
// it and, when it was set, raises the epoch. `error` is null for a success.
void record_native_session_result(shell::App& app,
                                  const desktop_auth::DesktopAuthCommandError* error,
                                  std::string_view server_id);

template <class T>
void record_native_session_result(shell::App& app,
                                  const Result<T, desktop_auth::DesktopAuthCommandError>& result,
                                  std::string_view server_id) {
    record_native_session_result(app, result ? nullptr : &result.error(), server_id);
}

}  // namespace quendle::macos
