/*
 * Fetches the account with the stored session's token and returns it only if that session is still
 * in place afterwards. get_desktop_account reads the session before and after the request and
 * compares both readings with the token used and the account received. request_account does a
 * single exchange and knows nothing of the stored session.
 */
#include "desktop_auth/account_loading.h"

#include "common/debug_log.h"
#include "desktop_auth/client_state.h"
#include "desktop_auth/refresh.h"
#include "desktop_auth/response.h"
#include "desktop_auth/session.h"

namespace quendle::desktop_auth {
namespace {

// Each attempt sends at most two account requests, one before and one after a refresh, so a call
// sends at most four.
constexpr int kAttempts = 2;

// The stored session, where none is the missing-session error.
Result<StoredDesktopSessionV2, Error> stored_session(std::string_view server_id) {
    // Two layers: the read itself can fail, and a successful read can hold no session. The second
    // case becomes an error here so that callers always get a session.
    auto read = read_session(server_id);
    if (!read) return make_err(std::move(read).error());
    if (!read.value()) return make_err(Error::make("invalid_token", kSessionMissing));
    return std::move(*read.value());
}

}  // namespace

Result<DesktopAccount, DesktopAuthCommandError> request_account(const DesktopServerProfile& profile,
                                                                const std::string& access_token) {
    auto client = http_client();
    if (!client) return make_err(std::move(client).error());
    auto url = account_endpoint(profile);
    if (!url) return make_err(std::move(url).error());
    HttpRequest request;
    request.url = std::move(url.value());
    request.headers = {{"Accept", "application/json"}, {"Authorization", "Bearer " + access_token}};
    request.timeout = kAccountTimeLimit;
    auto answer = client.value()->send(request);
    if (!answer) {
        debug_log("desktop account not answered: " + answer.error().reason);
        return make_err(
            Error::make("network_unavailable", "The desktop account could not be loaded."));
    }
    // Normalising comes right after parsing, so an answer without a scope id already carries the
    // derived one when the caller compares it with the session's.
    auto account = parse_api_response<DesktopAccount>(std::move(answer.value()), read_account);
    if (!account) return account;
    if (auto normalized = normalize_account(profile, account.value()); !normalized)
        return make_err(std::move(normalized).error());
    return account;
}

Result<DesktopAccount, DesktopAuthCommandError> get_desktop_account(std::string_view server_id) {
    auto profile = website_profile(server_id);
    if (!profile) return make_err(std::move(profile).error());
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Read before the token is fetched, so that a sign-in or switch at any later point of the
        // attempt shows up as a different session id.
        auto before = stored_session(server_id);
        if (!before) return make_err(std::move(before).error());
        auto token = get_valid_access_token(server_id);
        if (!token) return make_err(std::move(token).error());
        auto account = request_account(profile.value(), token.value().access_token);
        // The rejected token goes along to the refresh. The second answer replaces the first
        // whatever it is, so another 401 is returned as the error below.
        if (!account && account.error().status() == 401) {
            auto refreshed = refresh_access_token(server_id, token.value().access_token);
            if (!refreshed) return make_err(std::move(refreshed).error());
            account = request_account(profile.value(), refreshed.value().access_token);
        }
        if (!account) return account;
        auto after = stored_session(server_id);
        if (!after) return make_err(std::move(after).error());
        // The session id covers a replacement during the attempt; the account id ties the token to
        // the session now stored. On a difference the loaded account is dropped, since it may
        // belong to the earlier session.
        if (after.value().session_id != before.value().session_id ||
            after.value().account_id != token.value().account_id) {
            continue;
        }
        // Reached only with a stable session, so a mismatch here lies in the answer and not in a
        // switch; trying again is not attempted. The result of the deletion is ignored and
        // account_changed is reported either way.
        if (account.value().id != after.value().account_id ||
            account.value().local_scope_id != after.value().local_scope_id) {
            (void)delete_session_if_current(server_id, after.value().refresh_token);
            return make_err(Error::make("account_changed",
                                        "The desktop account did not match the active session."));
        }
        return account;
    }
    return make_err(Error::make(
        "session_changed", "The desktop session changed while loading the account. Try again."));
}

}  // namespace quendle::desktop_auth
