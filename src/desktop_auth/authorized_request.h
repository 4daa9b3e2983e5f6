#pragma once
// Requests of the transcription side to the maker's service: the bearer token
// of the stored session, the check that the session still belongs to the
// recording's owner, and one forced refresh and resend after an HTTP 401.
// Everything runs on the caller's thread; no lock is held while sending.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_client.h"
#include "common/result.h"
#include "desktop_auth/session.h"
#include "desktop_auth/stored_session.h"

namespace quendle::desktop_auth {

// Who owns the stored website session.
struct NativeSessionIdentity {
    std::string local_scope_id;
    std::string session_id;
};

struct NativeHttpResponse {
    std::uint16_t status = 0;
    // At most 1,048,576 bytes of UTF-8; empty and unread for a 401 without resend.
    std::string body;
};

// Prepares one complete request per attempt (so twice when a 401 is resent)
// and keeps no state between calls; it never adds the bearer token. An error
// text ends the call as invalid_request with nothing sent.
using NativeRequestBuilder = std::function<Result<HttpRequest, std::string>(HttpClient& client)>;

// Website profile: the stored session's token, owner check, and after a 401
// one refresh and one resend. Any other profile: the fallback token, no owner
// check, no resend.
Result<NativeHttpResponse, Error> send_authorized_request(
    std::string_view server_id, const std::optional<std::string>& fallback_access_token,
    const std::optional<std::string>& expected_local_scope_id,
    const std::optional<std::string>& expected_session_id, const NativeRequestBuilder& builder);
// The same without the resend: a 401 comes back with an empty body.
Result<NativeHttpResponse, Error> send_authorized_request_once(
    std::string_view server_id, const std::optional<std::string>& fallback_access_token,
    const std::optional<std::string>& expected_local_scope_id,
    const std::optional<std::string>& expected_session_id, const NativeRequestBuilder& builder);

// The shared body of both: `replay` is the resend switch.
Result<NativeHttpResponse, Error> send_authorized_request_with_replay(
    std::string_view server_id, const std::optional<std::string>& fallback_access_token,
    const std::optional<std::string>& expected_local_scope_id,
    const std::optional<std::string>& expected_session_id, const NativeRequestBuilder& builder,
    bool replay);

// First attempt with `token`; after a 401 (when `replay`), `refresh` yields the
// token of the one resend, whose outcome is returned as it comes.
template <class Send, class Refresh>
Result<NativeHttpResponse, Error> send_with_unauthorized_replay(const std::string& token,
                                                                bool replay, Send&& send,
                                                                Refresh&& refresh) {
    auto first = send(token);
    if (!first || first.value().status != 401 || !replay) return first;
    auto next_token = refresh(token);
    if (!next_token) return make_err(std::move(next_token).error());
    return send(next_token.value());
}

Result<NativeSessionIdentity, Error> native_session_identity(std::string_view server_id);

// Forces a refresh for a token the service rejected and returns the stored
// session's token afterwards (another caller's newer token when it was faster).
Result<std::string, Error> refresh_after_unauthorized(std::string_view server_id,
                                                      const std::string& rejected);

// The token when the expected owner (each value only when given) still owns
// the session; else account_changed.
Result<std::string, Error> ensure_native_request_owner(
    const std::optional<std::string>& expected_local_scope_id,
    const std::optional<std::string>& expected_session_id, const ValidAccessTokenResult& token);

Result<HttpClient*, Error> native_request_http_client();

// True when the URL has the origin's scheme, host (any case) and port (the
// scheme's default port and no port are the same) and carries no user info,
// both read by the parser of the HTTP client that sends the request.
bool same_origin(std::string_view url, std::string_view origin);

}  // namespace quendle::desktop_auth
