#pragma once
// Logout: the stored session is deleted first, and only when it is still the
// one the caller means; then the service is asked to revoke its refresh
// token. A failed or slow revoke never leaves the session stored.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "desktop_auth/error.h"

namespace quendle::desktop_auth {

inline constexpr std::chrono::milliseconds kLogoutTimeLimit{5'000};

struct LogoutDesktopSessionResult {
    // The revoke was sent and answered with success; also true when no session was stored.
    bool remote_revoked = false;
    // This call deleted the stored session; also true when none was stored.
    bool cleared = false;

    // {"remoteRevoked", "cleared"}.
    Json to_json() const;
    bool operator==(const LogoutDesktopSessionResult&) const = default;
};

// Once the session is deleted, every failure of the revoke (the logout
// endpoint's own included) only makes remoteRevoked false; only a failure
// before the deletion is an error, and it changes nothing.
Result<LogoutDesktopSessionResult, DesktopAuthCommandError> logout_desktop_session(
    std::string_view server_id, const std::optional<std::string>& expected_access_token,
    std::chrono::milliseconds revoke_time_limit = kLogoutTimeLimit);

}  // namespace quendle::desktop_auth
