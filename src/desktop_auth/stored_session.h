#pragma once
// The records of the website session: the stored session (snake_case keys in a
// fixed order), the token endpoint's reply and the valid-token reply.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "desktop_auth/account.h"
#include "desktop_auth/profile.h"

namespace quendle::desktop_auth {

struct StoredDesktopSessionV2 {
    std::uint8_t version = 2;
    std::string server_id;
    DesktopAuthMode auth_mode = DesktopAuthMode::website_pkce;
    std::string access_token;
    // Also the record's identity for every compare-and-act.
    std::string refresh_token;
    std::uint64_t access_expires_at_ms = 0;
    std::uint64_t refresh_expires_at_ms = 0;
    std::string account_id;
    std::string local_scope_id;
    std::string device_id;
    // 22 base64url characters drawn at sign-in; kept by every refresh.
    std::string session_id;
    // The device id the service assigned, lower-case hyphenated.
    std::string server_device_id;

    bool operator==(const StoredDesktopSessionV2&) const = default;
};

// The first ten keys are required; "session_id" and "server_device_id" read as
// "" when missing; other keys are ignored. nullopt for any other shape.
std::optional<StoredDesktopSessionV2> read_stored_session(const Json& value);
Json stored_session_to_json(const StoredDesktopSessionV2& session);

inline constexpr std::uint64_t kDefaultRefreshLifetimeSeconds = 2'592'000;
// 30 days: the refresh lifetime when the token reply names none.
inline constexpr std::uint64_t default_refresh_lifetime() {
    return kDefaultRefreshLifetimeSeconds;
}

struct DesktopTokenResponse {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_in_seconds = 0;
    std::uint64_t refresh_expires_in_seconds = kDefaultRefreshLifetimeSeconds;
    DesktopAccount account;
    std::string device_id;
};

std::optional<DesktopTokenResponse> read_token_response(const Json& data);

struct ValidAccessTokenResult {
    std::string access_token;
    std::uint64_t access_expires_at_ms = 0;
    std::string account_id;
    std::string local_scope_id;
    std::string session_id;
    // The record's server_device_id, not the installation device id.
    std::string device_id;
};

// camelCase keys in the order accessToken, accessExpiresAtMs, accountId,
// localScopeId, sessionId, deviceId.
Json valid_access_token_to_json(const ValidAccessTokenResult& result);

}  // namespace quendle::desktop_auth
