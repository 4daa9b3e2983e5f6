/*
 * Ends a stored desktop session locally and then tries to revoke it at the service. The path is
 * profile lookup, read, comparison with the caller's access token, conditional delete, and last
 * the network call. The delete comes first so that an unreachable service cannot keep the user
 * signed in.
 */
#include "desktop_auth/logout.h"

#include "common/debug_log.h"
#include "desktop_auth/client_state.h"
#include "desktop_auth/profile.h"
#include "desktop_auth/response.h"
#include "desktop_auth/session.h"

namespace quendle::desktop_auth {
namespace {

// True when the service answered the revoke with success.
bool revoke(const DesktopServerProfile& profile, const std::string& refresh_token,
            std::chrono::milliseconds time_limit) {
    auto url = logout_endpoint(profile);
    auto client = http_client();
    // The session is already deleted here, so a missing URL or client counts as a failed revoke
    // and not as an error.
    if (!url || !client) return false;
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url.value());
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    request.body = dump_json(SortedJson{{"refreshToken", refresh_token}});
    request.timeout = time_limit;
    auto answer = client.value()->send(request);
    if (!answer) {
        debug_log("desktop logout not answered: " + answer.error().reason);
        return false;
    }
    // A 2xx status is not enough: the body must also be a JSON object with a "data" member.
    return parse_api_response_data(std::move(answer.value())).ok();
}

}  // namespace

Json LogoutDesktopSessionResult::to_json() const {
    return Json{{"remoteRevoked", remote_revoked}, {"cleared", cleared}};
}

Result<LogoutDesktopSessionResult, DesktopAuthCommandError> logout_desktop_session(
    std::string_view server_id, const std::optional<std::string>& expected_access_token,
    std::chrono::milliseconds revoke_time_limit) {
    auto profile = website_profile(server_id);
    if (!profile) return make_err(std::move(profile).error());
    auto stored = read_session(server_id);
    if (!stored) return make_err(std::move(stored).error());
    if (!stored.value()) return LogoutDesktopSessionResult{true, true};
    const StoredDesktopSessionV2& session = *stored.value();
    // The caller means a session that has since been replaced, so nothing is deleted or revoked.
    if (expected_access_token && *expected_access_token != session.access_token)
        return LogoutDesktopSessionResult{false, false};
    // The record may change after the read above, so the refresh token read there is passed along
    // as the condition for the delete.
    auto deleted = delete_session_if_current(server_id, session.refresh_token);
    if (!deleted) return make_err(std::move(deleted).error());
    if (!deleted.value()) return LogoutDesktopSessionResult{false, false};
    return LogoutDesktopSessionResult{
        revoke(profile.value(), session.refresh_token, revoke_time_limit), true};
}

}  // namespace quendle::desktop_auth
