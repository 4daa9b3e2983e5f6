/*
 * Hands out a usable access token and renews the stored session when the token is stale or was
 * rejected. A fresh token is served without the lease; otherwise refresh_access_token takes the
 * lease, reads the record again, asks the service and stores the new record under the condition
 * that the old refresh token is still current. Failures fall into two groups: those that end the
 * session go through terminal_or_newer_session, and the others are returned with the stored record
 * left alone.
 */
#include "desktop_auth/refresh.h"

#include <limits>
#include <system_error>

#include "common/debug_log.h"
#include "desktop_auth/client_state.h"
#include "desktop_auth/response.h"

namespace quendle::desktop_auth {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // The test subtracts from the maximum and so cannot wrap itself. With a at the maximum and b
    // at 1, the result stays at the maximum where a plain sum would give 0.
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

bool fresh(const StoredDesktopSessionV2& s) {
    // With now at 1,000,000 ms, an expiry of 1,120,000 is already stale and 1,120,001 is fresh. If
    // the sum saturates, no expiry can exceed it, so the token counts as stale.
    return s.access_expires_at_ms > saturating_add(now_ms(), kRefreshMarginMs);
}

ValidAccessTokenResult valid_token_of(const StoredDesktopSessionV2& s) {
    return {s.access_token,   s.access_expires_at_ms, s.account_id,
            s.local_scope_id, s.session_id,           s.server_device_id};
}

Result<StoredDesktopSessionV2, Error> refresh_under_lease(
    std::string_view server_id, const std::optional<std::string>& rejected) {
    // Read again although the caller may have just done so: another holder of the lease may have
    // replaced the record while this one waited.
    auto read = read_session(server_id);
    if (!read) return make_err(std::move(read).error());
    if (!read.value()) return make_err(Error::make("invalid_token", kSessionMissing));
    const StoredDesktopSessionV2 stored = std::move(*read.value());

    // The rejected token was already replaced, so the stored one is returned without a freshness
    // test. When the tokens are equal, the refresh goes ahead even if the expiry time still looks
    // good, because the service has refused that token.
    if (rejected && *rejected != stored.access_token) return stored;
    if (!rejected && fresh(stored)) return stored;
    // An expired refresh token is not sent; the session ends here without a request. The moment of
    // expiry itself already counts as expired.
    if (now_ms() >= stored.refresh_expires_at_ms) {
        return terminal_or_newer_session(
            server_id, stored.refresh_token,
            Error::make("expired_grant", "The desktop session has expired."));
    }
    auto profile = website_profile(server_id);
    if (!profile) return make_err(std::move(profile).error());

    auto answer = refresh_session(profile.value(), stored.refresh_token);
    if (!answer) {
        // Other failures, such as network_unavailable, say nothing about the session's validity,
        // so the record stays and a later call can try again.
        if (refresh_error_ends_session(answer.error())) {
            return terminal_or_newer_session(server_id, stored.refresh_token,
                                             std::move(answer).error());
        }
        return make_err(std::move(answer).error());
    }
    // The device and session ids are carried over from the stored record, so a refresh continues
    // the same session.
    auto next =
        session_from_token_response(server_id, stored.device_id, stored.session_id, answer.value());
    if (!next) return make_err(std::move(next).error());
    // Both ids must match. Otherwise a token of another account would be stored over the session
    // of the active one.
    if (next.value().account_id != stored.account_id ||
        next.value().local_scope_id != stored.local_scope_id) {
        return terminal_or_newer_session(
            server_id, stored.refresh_token,
            Error::make("account_changed",
                        "The refreshed desktop account did not match the active account."));
    }
    // The old refresh token is the condition for the write, so that a session changed during the
    // request is not overwritten by this answer.
    return replace_session_if_current(server_id, stored.refresh_token, next.value());
}

}  // namespace

RefreshLease::~RefreshLease() {
    // A moved-from lease holds null, so the coordinator is released once however often the lease
    // was moved.
    if (coordinator_) coordinator_->release();
}

Result<RefreshLease, Error> acquire_refresh_lease() {
    RefreshCoordinator& coordinator = state().refresh_coordinator();
    try {
        coordinator.acquire();
    } catch (const std::system_error&) {
        return make_err(Error::make("auth_busy", "Desktop session refresh is unavailable."));
    }
    return RefreshLease(coordinator);
}

Result<ValidAccessTokenResult, Error> get_valid_access_token(std::string_view server_id) {
    auto read = read_session(server_id);
    if (!read) return make_err(std::move(read).error());
    if (!read.value()) return make_err(Error::make("invalid_token", kSessionMissing));
    // The common case ends here, with no lease and no request. A stale result is only a hint, and
    // refresh_under_lease decides again from a new read.
    if (fresh(*read.value())) return valid_token_of(*read.value());
    auto refreshed = refresh_access_token(server_id, std::nullopt);
    if (!refreshed) return make_err(std::move(refreshed).error());
    return valid_token_of(refreshed.value());
}

Result<StoredDesktopSessionV2, Error> refresh_access_token(
    std::string_view server_id, const std::optional<std::string>& rejected_access_token) {
    // The lease lives until this function returns, so it covers the read, the request and the
    // write. It must be taken before the read, or two callers could send the same refresh token.
    auto lease = acquire_refresh_lease();
    if (!lease) return make_err(std::move(lease).error());
    return refresh_under_lease(server_id, rejected_access_token);
}

Result<DesktopTokenResponse, Error> refresh_session(const DesktopServerProfile& profile,
                                                    const std::string& refresh_token) {
    auto client = http_client();
    if (!client) return make_err(std::move(client).error());
    auto url = token_endpoint(profile);
    if (!url) return make_err(std::move(url).error());
    SortedJson body = {{"grantType", "refresh_token"}, {"refreshToken", refresh_token}};
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url.value());
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    request.body = dump_json(body);
    auto answer = client.value()->send(request);
    if (!answer) {
        debug_log("desktop session refresh not answered: " + answer.error().reason);
        return make_err(
            Error::make("network_unavailable", "The desktop session could not be refreshed."));
    }
    auto response =
        parse_api_response<DesktopTokenResponse>(std::move(answer.value()), read_token_response);
    if (!response) return response;
    // An account that cannot be normalised fails the refresh, so refresh_under_lease builds no
    // record from that answer.
    if (auto normalized = normalize_account(profile, response.value().account); !normalized) {
        return make_err(std::move(normalized).error());
    }
    return response;
}

bool refresh_error_ends_session(const Error& error) {
    // Either test is enough: a 401 counts whatever its code, and a listed code counts whatever the
    // status.
    if (error.status() == 401) return true;
    const std::string& code = error.code();
    return code == "invalid_token" || code == "revoked_token" || code == "refresh_reuse" ||
           code == "expired_grant";
}

// The same rule by which a failed refresh ends the stored session.
bool desktop_auth_error_invalidates_session(const DesktopAuthCommandError& error) {
    return refresh_error_ends_session(error);
}

}  // namespace quendle::desktop_auth
