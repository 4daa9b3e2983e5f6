#pragma once
// A usable access token, with the token refresh behind it. Refreshes are
// serialised process-wide by the refresh lease: callers that find the token
// stale at the same time queue on the lease, and all but the first find the
// refreshed record when they get it.
//
// Lock order: the refresh lease, then SESSION_MUTATION, then the store's file lock.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "desktop_auth/client_state.h"
#include "desktop_auth/profile.h"
#include "desktop_auth/session.h"
#include "desktop_auth/stored_session.h"

namespace quendle::desktop_auth {

// A token with more than this much life left is used as stored.
inline constexpr std::uint64_t kRefreshMarginMs = 120'000;

// Holds REFRESH_COORDINATOR; dropping it lets the next waiter in.
class RefreshLease {
  public:
    explicit RefreshLease(RefreshCoordinator& coordinator) : coordinator_(&coordinator) {}
    RefreshLease(RefreshLease&& other) noexcept : coordinator_(other.coordinator_) {
        other.coordinator_ = nullptr;
    }
    RefreshLease& operator=(RefreshLease&&) = delete;
    ~RefreshLease();

  private:
    RefreshCoordinator* coordinator_;
};

// Waits, without a time limit, until no other refresh holds the lease.
Result<RefreshLease, Error> acquire_refresh_lease();

// The stored session's token, refreshed first when 120 s or less of it remain.
Result<ValidAccessTokenResult, Error> get_valid_access_token(std::string_view server_id);

// The refresh decision table, under the lease. A rejected token equal to the
// stored one forces a refresh; a different one means another caller already
// refreshed, and the stored record is returned as it is.
Result<StoredDesktopSessionV2, Error> refresh_access_token(
    std::string_view server_id, const std::optional<std::string>& rejected_access_token);

// POST {"grantType": "refresh_token", "refreshToken": ...} to the token endpoint.
Result<DesktopTokenResponse, Error> refresh_session(const DesktopServerProfile& profile,
                                                    const std::string& refresh_token);

// 401, or "invalid_token", "revoked_token", "refresh_reuse", "expired_grant".
bool refresh_error_ends_session(const Error& error);
// The same test on the error of any token or account command: an HTTP 401, or
// one of those codes, means the service no longer accepts the session.
bool desktop_auth_error_invalidates_session(const DesktopAuthCommandError& error);

}  // namespace quendle::desktop_auth
