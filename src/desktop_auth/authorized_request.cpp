/*
 * Sends a caller-built request with a bearer token, for website profiles only after checking that
 * the token belongs to the expected owner. The public send functions share
 * send_authorized_request_with_replay, which picks the token and hands send_step to the replay
 * helper along with a way to get a new token. For website profiles the token comes from the stored
 * session, and the origin it may go to from the profile; other profiles use the caller's fallback
 * token. The owner check is repeated on the token obtained after a refresh.
 */
#include "desktop_auth/authorized_request.h"

#include "common/debug_log.h"
#include "desktop_auth/client_state.h"
#include "desktop_auth/profile.h"
#include "desktop_auth/refresh.h"
#include "desktop_auth/response.h"

namespace quendle::desktop_auth {
namespace {

// The one error for a refused origin and an unanswered request; the debug log tells them apart.
Error not_completed() {
    return Error::make("network_unavailable", "The native desktop request could not be completed.");
}

// One attempt: build, check where the token would go, send, read.
Result<NativeHttpResponse, Error> send_step(const NativeRequestBuilder& builder,
                                            const std::string& token,
                                            const std::optional<std::string>& token_origin,
                                            bool replay) {
    auto client = native_request_http_client();
    if (!client) return make_err(std::move(client).error());
    // The builder runs anew for each attempt, so it must be able to produce the request more than
    // once. Its error text becomes the message of invalid_request.
    auto built = builder(*client.value());
    if (!built) return make_err(Error::make("invalid_request", std::move(built).error()));
    HttpRequest request = std::move(built.value());
    // The base URL of these requests is pushed by the pages and not checked
    // elsewhere; the session's token goes to the profile's own origin only.
    if (token_origin && !same_origin(request.url, *token_origin)) {
        debug_log("native request refused: the URL is outside the service origin");
        return make_err(not_completed());
    }
    // Added after the origin check, so a refused request never carries the token.
    request.headers.push_back({"Authorization", "Bearer " + token});
    SendOptions options;
    // With replay off, a 401 is handed back as a plain response with an empty body instead of
    // going through read_response_text, so its body is not needed. The caller sees the status and
    // decides what to do.
    if (!replay) options.skip_body = [](std::uint16_t status) { return status == 401; };
    auto answer = client.value()->send(request, options);
    if (!answer) {
        debug_log("native request not answered: " + answer.error().reason);
        return make_err(not_completed());
    }
    if (!replay && answer.value().status == 401) return NativeHttpResponse{401, ""};
    auto text = read_response_text(std::move(answer.value()));
    if (!text) return make_err(std::move(text).error());
    return NativeHttpResponse{text.value().status, std::move(text.value().body)};
}

// Fetching the token and checking its owner belong together: the session may have changed since
// the caller noted its ids, and the check runs on the very result whose token is returned.
Result<std::string, Error> owned_token(std::string_view server_id,
                                       const std::optional<std::string>& local_scope_id,
                                       const std::optional<std::string>& session_id) {
    auto token = get_valid_access_token(server_id);
    if (!token) return make_err(std::move(token).error());
    return ensure_native_request_owner(local_scope_id, session_id, token.value());
}

}  // namespace

// Compares scheme, host and port and ignores the rest of the URL. A text that yields no origin, or
// one with user information on either side, never matches, so doubtful input counts as a different
// origin.
bool same_origin(std::string_view url, std::string_view origin) {
    auto a = url_origin(std::string(url));
    auto b = url_origin(std::string(origin));
    return a && b && !a->user_info && !b->user_info && a->scheme == b->scheme &&
           a->host == b->host && a->port == b->port;
}

Result<NativeHttpResponse, Error> send_authorized_request_with_replay(
    std::string_view server_id, const std::optional<std::string>& fallback_access_token,
    const std::optional<std::string>& expected_local_scope_id,
    const std::optional<std::string>& expected_session_id, const NativeRequestBuilder& builder,
    bool replay) {
    // Decides where the token comes from. A website profile ignores the fallback token; any other
    // profile needs it and leaves the expected ids unchecked.
    const bool website = is_website_profile(server_id);
    std::string token;
    // Stays empty for other profiles, and send_step compares origins only when it is set.
    std::optional<std::string> token_origin;
    if (website) {
        auto owned = owned_token(server_id, expected_local_scope_id, expected_session_id);
        if (!owned) return make_err(std::move(owned).error());
        token = std::move(owned.value());
        auto found = profile(server_id);
        // A website profile without an origin has no session to read, so the
        // token above cannot exist; refuse rather than send it anywhere.
        if (!found || !found.value().api_origin) return make_err(not_completed());
        token_origin = found.value().api_origin;
    } else {
        if (!fallback_access_token) return make_err(Error::make("invalid_token", kSessionMissing));
        token = *fallback_access_token;
    }
    // Replay needs both a website profile and the caller's consent, because only a website token
    // can be refreshed here. send_step gets the caller's flag alone, so its special handling of a
    // 401 depends on what the caller asked for and not on the profile.
    return send_with_unauthorized_replay(
        token, website && replay,
        [&](const std::string& t) { return send_step(builder, t, token_origin, replay); },
        [&](const std::string& rejected) -> Result<std::string, Error> {
            // The refreshed token itself is not used. owned_token fetches the current one again
            // with its owner, so an account switched during the refresh ends in account_changed
            // instead of the request going out under the new account.
            auto refreshed = refresh_after_unauthorized(server_id, rejected);
            if (!refreshed) return make_err(std::move(refreshed).error());
            return owned_token(server_id, expected_local_scope_id, expected_session_id);
        });
}

Result<NativeHttpResponse, Error> send_authorized_request(
    std::string_view server_id, const std::optional<std::string>& fallback_access_token,
    const std::optional<std::string>& expected_local_scope_id,
    const std::optional<std::string>& expected_session_id, const NativeRequestBuilder& builder) {
    return send_authorized_request_with_replay(server_id, fallback_access_token,
                                               expected_local_scope_id, expected_session_id,
                                               builder, true);
}

// For callers that handle a 401 themselves: it arrives as a successful Result with status 401 and
// an empty body, and no refresh is made. refresh_after_unauthorized can then supply a new token.
Result<NativeHttpResponse, Error> send_authorized_request_once(
    std::string_view server_id, const std::optional<std::string>& fallback_access_token,
    const std::optional<std::string>& expected_local_scope_id,
    const std::optional<std::string>& expected_session_id, const NativeRequestBuilder& builder) {
    return send_authorized_request_with_replay(server_id, fallback_access_token,
                                               expected_local_scope_id, expected_session_id,
                                               builder, false);
}

// Returns the same two values that ensure_native_request_owner compares, so a caller can note them
// at the start of its work and pass them as the expected ids later.
Result<NativeSessionIdentity, Error> native_session_identity(std::string_view server_id) {
    auto read = read_session(server_id);
    if (!read) return make_err(std::move(read).error());
    if (!read.value()) return make_err(Error::make("invalid_token", kSessionMissing));
    return NativeSessionIdentity{read.value()->local_scope_id, read.value()->session_id};
}

// Takes the token that was refused, not just the server, and passes it on to the refresh. The
// owner is not checked here.
Result<std::string, Error> refresh_after_unauthorized(std::string_view server_id,
                                                      const std::string& rejected) {
    auto refreshed = refresh_access_token(server_id, rejected);
    if (!refreshed) return make_err(std::move(refreshed).error());
    return refreshed.value().access_token;
}

Result<std::string, Error> ensure_native_request_owner(
    const std::optional<std::string>& expected_local_scope_id,
    const std::optional<std::string>& expected_session_id, const ValidAccessTokenResult& token) {
    // An absent expectation is skipped, so with neither given any token passes. With scope "a"
    // expected and a token of scope "b" the result is account_changed, even if the session ids
    // agree. An expected empty text is still compared.
    if ((expected_local_scope_id && *expected_local_scope_id != token.local_scope_id) ||
        (expected_session_id && *expected_session_id != token.session_id)) {
        return make_err(Error::make("account_changed",
                                    "The active desktop account changed after recording started."));
    }
    return token.access_token;
}

Result<HttpClient*, Error> native_request_http_client() {
    return http_client();
}

}  // namespace quendle::desktop_auth
