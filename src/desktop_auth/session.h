#pragma once
// The stored website session: read, write and delete through the encrypted
// store, the validity rules, the record made from a token reply, and the
// compare-and-act changes made under SESSION_MUTATION.
//
// Every change compares the stored refresh token with the one the caller
// started from, so that a refresh never overwrites a newer sign-in and never
// revives a deleted session.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "desktop_auth/error.h"
#include "desktop_auth/stored_session.h"

namespace quendle::desktop_auth {

using Error = DesktopAuthCommandError;

// storage_unavailable "The encrypted local session could not be accessed."
// (the store's own text is only written to the debug log).
DesktopAuthCommandError storage_error(const std::string& store_error);

Result<std::optional<StoredDesktopSessionV2>, Error> read_session(std::string_view server_id);
Result<void, Error> write_session(const StoredDesktopSessionV2& session);
Result<void, Error> delete_session(std::string_view server_id);
// Any error counts as no session.
bool has_session(std::string_view server_id);

Result<void, Error> validate_session(const StoredDesktopSessionV2& session,
                                     std::string_view server_id);
// 16 to 8,192 bytes and no White_Space; else "The stored {label} is invalid.".
Result<void, Error> validate_token(std::string_view token, std::string_view label);

Result<StoredDesktopSessionV2, Error> session_from_token_response(
    std::string_view server_id, std::string device_id, std::string session_id,
    const DesktopTokenResponse& response);

// Holds SESSION_MUTATION for one read-compare-write or read-compare-delete.
Result<std::unique_lock<std::mutex>, Error> session_mutation_lock();

// Deletes the stored session when its refresh token is still `expected`.
Result<bool, Error> delete_session_if_current(std::string_view server_id,
                                              std::string_view expected);
// Writes `next` when the stored refresh token is still `expected`; otherwise
// keeps and returns the stored (newer) record. A deleted session stays deleted.
Result<StoredDesktopSessionV2, Error> replace_session_if_current(
    std::string_view server_id, std::string_view expected, const StoredDesktopSessionV2& next);
// Ends the session the caller started from; when another caller stored a
// newer one meanwhile, that one is returned instead of `error`.
Result<StoredDesktopSessionV2, Error> terminal_or_newer_session(std::string_view server_id,
                                                                std::string_view expected,
                                                                Error error);

}  // namespace quendle::desktop_auth
