#pragma once
// Website sign-in: an authorization code with PKCE (S256). Begin makes an
// attempt (random verifier, state and attempt id) and opens the sign-in page
// in the browser; the page sends the browser back to a `quendle` link, which
// the main page hands to complete; complete matches the attempt by its state,
// exchanges the code and stores the new session.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "desktop_auth/account.h"
#include "desktop_auth/error.h"
#include "desktop_auth/profile.h"
#include "desktop_auth/stored_session.h"

namespace quendle::desktop_auth {

struct BeginWebsiteAuthResult {
    std::string attempt_id;
    std::string authorize_url;
    std::uint64_t expires_at_ms = 0;

    // {"attemptId", "authorizeUrl", "expiresAtMs"}.
    Json to_json() const;
};

struct CompleteWebsiteAuthResult {
    DesktopAccount account;
    std::uint64_t access_expires_at_ms = 0;
    std::uint64_t refresh_expires_at_ms = 0;
    // The campaign attribution of the callback; never sent to the page.
    Json attribution;

    // {"account", "accessExpiresAtMs", "refreshExpiresAtMs"}.
    Json to_json() const;
};

// `count` bytes of the secure random source, base64url without padding;
// randomness_unavailable when the source fails.
Result<std::string, DesktopAuthCommandError> random_token(std::size_t count);

// "google" or "email", exactly.
Result<std::string, DesktopAuthCommandError> validated_auth_method(std::string_view method);

// SHA-256 of "{label}|{debug|release}|{server id}|{device id}" in lower-case hex.
std::string client_install_hint(std::string_view device_id, std::string_view server_id, bool debug);

// "{origin}/desktop/authorize?codeChallenge=…&codeChallengeMethod=S256&state=…
// &platform=macos&appVersion=…&authMethod=…&analyticsAttribution=1", checked
// by validate_authorize_url before it is returned.
Result<std::string, DesktopAuthCommandError> build_authorize_url(
    const DesktopServerProfile& profile, std::string_view code_challenge, std::string_view state,
    std::string_view app_version, std::string_view auth_method);
// https, the origin's host, port 443, no user information, the path
// "/desktop/authorize" and no fragment.
Result<void, DesktopAuthCommandError> validate_authorize_url(const DesktopServerProfile& profile,
                                                             std::string_view url);

// The authorization code grant at the token endpoint.
Result<DesktopTokenResponse, DesktopAuthCommandError> exchange_authorization_code(
    const DesktopServerProfile& profile, const std::string& code, const std::string& code_verifier,
    const std::string& device_id, const std::string& install_hint, const std::string& redirect_uri);

// Event-loop thread: makes the attempt and starts the browser on its page.
Result<BeginWebsiteAuthResult, DesktopAuthCommandError> begin_website_auth(
    std::string_view server_id, std::string_view auth_method);
// Blocking worker: the callback URL to a stored session. A failure before the
// session is written changes no session and keeps the attempt.
Result<CompleteWebsiteAuthResult, DesktopAuthCommandError> complete_website_auth(
    std::string_view callback_url);
// Blocking worker: opens a live attempt's page again and waits for the opener.
Result<void, DesktopAuthCommandError> reopen_website_auth(std::string_view attempt_id);
// Forgets that attempt, or every attempt without an id.
Result<void, DesktopAuthCommandError> cancel_website_auth(
    const std::optional<std::string>& attempt_id);

}  // namespace quendle::desktop_auth
