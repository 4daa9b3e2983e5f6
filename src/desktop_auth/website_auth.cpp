/*
 * Runs the browser sign-in that ends in a stored website session. begin_website_auth draws the
 * secrets, records a pending attempt and opens the authorize URL; complete_website_auth finds that
 * attempt by the callback's state, trades the code for tokens and writes the session. Reopening
 * and cancelling work on the same shared list of attempts, which is used under its own lock. That
 * lock is released before the browser is opened or the network is used, and the session mutex is
 * taken only for the final write.
 */
#include "desktop_auth/website_auth.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "analytics/profile/attribution.h"
#include "common/debug_log.h"
#include "common/encoding.h"
#include "common/url.h"
#include "config/app_config.h"
#include "desktop_auth/callback.h"
#include "desktop_auth/client_state.h"
#include "desktop_auth/device_id.h"
#include "desktop_auth/response.h"
#include "desktop_auth/session.h"

namespace quendle::desktop_auth {
namespace {

// Names the hint's scheme and version; fixed, 27 ASCII characters.
constexpr std::string_view kInstallHintLabel = "quendle-desktop-install-v01";
// The label is hashed into each install hint, so changing it changes all of them; this stops a
// change of its length at compile time.
static_assert(kInstallHintLabel.size() == 27);

// Counts of raw bytes before encoding. Base64url without padding turns 64 bytes into 86
// characters, 32 into 43 and 16 into 22, so the verifier stays within the 43 to 128 characters
// that PKCE allows.
constexpr std::size_t kVerifierBytes = 64;
constexpr std::size_t kStateBytes = 32;
constexpr std::size_t kAttemptIdBytes = 16;
constexpr std::size_t kSessionIdBytes = 16;

DesktopAuthCommandError invalid_profile() {
    return DesktopAuthCommandError::make("invalid_profile", "The website profile is invalid.");
}

DesktopAuthCommandError browser_unavailable() {
    return DesktopAuthCommandError::make("browser_unavailable",
                                         "The website sign-in page could not be opened.");
}

// The origin as the authorize URL is built on; an absent origin is empty text.
Result<boost::urls::url, DesktopAuthCommandError> parsed_origin(
    const DesktopServerProfile& profile) {
    // The view points into the text, which must outlive it.
    const std::string text = profile.api_origin.value_or("");
    auto origin = boost::urls::parse_uri(text);
    if (!origin) return make_err(invalid_profile());
    // The owning url copies the characters, so the result stays valid once text is gone.
    return boost::urls::url(*origin);
}

void remove_attempt(std::string_view attempt_id) {
    auto lock = state().pending_auth().lock();
    // Without the lock the attempt stays in the list; the caller still reports its own browser
    // error.
    if (!lock) return;
    std::erase_if(state().pending_auth().attempts(),
                  [&](const PendingWebsiteAuth& a) { return a.attempt_id == attempt_id; });
}

}  // namespace

Json BeginWebsiteAuthResult::to_json() const {
    return Json{
        {"attemptId", attempt_id}, {"authorizeUrl", authorize_url}, {"expiresAtMs", expires_at_ms}};
}

// The callback attribution that complete_website_auth also puts in the result is left out of this
// JSON.
Json CompleteWebsiteAuthResult::to_json() const {
    return Json{{"account", account_to_json(account)},
                {"accessExpiresAtMs", access_expires_at_ms},
                {"refreshExpiresAtMs", refresh_expires_at_ms}};
}

// The count is in bytes, so the text is about a third longer. When the random source fails the
// caller gets an error; there is no weaker fallback.
Result<std::string, DesktopAuthCommandError> random_token(std::size_t count) {
    auto bytes = try_secure_random_bytes(count);
    if (!bytes) {
        return make_err(DesktopAuthCommandError::make("randomness_unavailable",
                                                      "Secure randomness is unavailable."));
    }
    std::string token = base64url_encode(*bytes);
    // Wipes the raw bytes once they are encoded; the returned text is the caller's to look after.
    secure_zero(*bytes);
    return token;
}

// The match is exact, so "Google" with a capital is refused. The name ends up in the authorize
// URL, and a new method has to be allowed here first.
Result<std::string, DesktopAuthCommandError> validated_auth_method(std::string_view method) {
    if (method == "google" || method == "email") return std::string(method);
    return make_err(DesktopAuthCommandError::make(
        "invalid_auth_method", "The selected website sign-in method is not supported."));
}

// Joins label, build kind, server id and device id with '|' and returns the SHA-256 as 64 hex
// characters. Equal inputs give an equal hint, while debug and release builds on one device
// differ. The order and the separators are part of the value.
std::string client_install_hint(std::string_view device_id, std::string_view server_id,
                                bool debug) {
    std::string text(kInstallHintLabel);
    text += '|';
    text += debug ? "debug" : "release";
    text += '|';
    text += server_id;
    text += '|';
    text += device_id;
    return hex_encode(sha256(text));
}

// Takes scheme, host and port from the profile's origin, then puts the finished text through
// validate_authorize_url, so an origin that is not https on port 443 ends in an error instead of a
// URL.
Result<std::string, DesktopAuthCommandError> build_authorize_url(
    const DesktopServerProfile& profile, std::string_view code_challenge, std::string_view state,
    std::string_view app_version, std::string_view auth_method) {
    auto url = parsed_origin(profile);
    if (!url) return make_err(std::move(url).error());
    url.value().set_encoded_path("/desktop/authorize");
    // The text is already escaped, hence the encoded setter; the plain one would escape its
    // percent signs again. Only the challenge travels here, and the verifier stays behind until
    // the code is exchanged.
    url.value().set_encoded_query(form_urlencode({{"codeChallenge", std::string(code_challenge)},
                                                  {"codeChallengeMethod", "S256"},
                                                  {"state", std::string(state)},
                                                  {"platform", "macos"},
                                                  {"appVersion", std::string(app_version)},
                                                  {"authMethod", std::string(auth_method)},
                                                  {"analyticsAttribution", "1"}}));
    std::string text(url.value().buffer());
    if (auto valid = validate_authorize_url(profile, text); !valid)
        return make_err(std::move(valid).error());
    return text;
}

Result<void, DesktopAuthCommandError> validate_authorize_url(const DesktopServerProfile& profile,
                                                             std::string_view url) {
    auto origin = parsed_origin(profile);
    if (!origin) return make_err(std::move(origin).error());
    auto parsed = boost::urls::parse_uri(url);
    // Parts are compared after parsing, not as a text prefix, so a host that merely begins with
    // the origin's name is refused. Host case does not matter, and a missing port counts as 443
    // while an explicit 8443 fails. The query is not looked at.
    const bool allowed =
        parsed && parsed->scheme_id() == boost::urls::scheme::https &&
        to_lower_ascii(parsed->encoded_host()) == to_lower_ascii(origin.value().encoded_host()) &&
        (parsed->has_port() ? parsed->port_number() : 443) == 443 &&
        parsed->encoded_user().empty() && !parsed->has_password() &&
        parsed->encoded_path() == "/desktop/authorize" && !parsed->has_fragment();
    if (!allowed) {
        return make_err(DesktopAuthCommandError::make(
            "invalid_authorize_url", "The website authorization URL is not allowed."));
    }
    return {};
}

// Sends the code with the verifier whose hash went out as codeChallenge, which lets the service
// tell that both requests come from the same client. Nothing is stored here.
Result<DesktopTokenResponse, DesktopAuthCommandError> exchange_authorization_code(
    const DesktopServerProfile& profile, const std::string& code, const std::string& code_verifier,
    const std::string& device_id, const std::string& install_hint,
    const std::string& redirect_uri) {
    auto client = http_client();
    if (!client) return make_err(std::move(client).error());
    auto url = token_endpoint(profile);
    if (!url) return make_err(std::move(url).error());
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url.value());
    request.headers = {{"Accept", "application/json"},
                       {"Content-Type", "application/json"},
                       {"X-Tamsel-Flow-Device-Id", device_id}};
    request.body = dump_json(SortedJson{{"clientInstallHint", install_hint},
                                        {"code", code},
                                        {"codeVerifier", code_verifier},
                                        {"grantType", "authorization_code"},
                                        {"redirectUri", redirect_uri}});
    auto answer = client.value()->send(request);
    // The body holds the code and the verifier, so it is wiped as soon as send returns, before
    // either outcome is handled.
    secure_zero(request.body);
    // Only a request without an answer becomes network_unavailable; an answer with an error status
    // goes on to parse_api_response, which returns the error it carries.
    if (!answer) {
        debug_log("desktop code exchange not answered: " + answer.error().reason);
        return make_err(DesktopAuthCommandError::make(
            "network_unavailable", "The authorization code could not be exchanged."));
    }
    auto response =
        parse_api_response<DesktopTokenResponse>(std::move(answer.value()), read_token_response);
    if (!response) return response;
    // An account that normalize_account refuses fails the whole exchange, even though the tokens
    // were readable.
    if (auto normalized = normalize_account(profile, response.value().account); !normalized)
        return make_err(std::move(normalized).error());
    return response;
}

// The attempt enters the shared list only after the checks, the random draws, the device id and
// the URL have succeeded, so an error before that leaves nothing to remove.
Result<BeginWebsiteAuthResult, DesktopAuthCommandError> begin_website_auth(
    std::string_view server_id, std::string_view auth_method) {
    auto profile = website_profile(server_id);
    if (!profile) return make_err(std::move(profile).error());
    auto method = validated_auth_method(auth_method);
    if (!method) return make_err(std::move(method).error());

    PendingWebsiteAuth attempt;
    attempt.server_id = std::string(server_id);
    // Pairs each field with its byte count so that one loop makes three independent draws and
    // stops at the first failure.
    for (auto [field, count] :
         {std::pair{&attempt.code_verifier, kVerifierBytes}, std::pair{&attempt.state, kStateBytes},
          std::pair{&attempt.attempt_id, kAttemptIdBytes}}) {
        auto token = random_token(count);
        if (!token) return make_err(std::move(token).error());
        *field = std::move(token).value();
    }
    // The hash is taken over the verifier's encoded text, not the 64 raw bytes behind it, because
    // that text is what the exchange sends later.
    const std::string challenge = base64url_encode(sha256(attempt.code_verifier));
    auto device_id = get_or_create_device_id();
    if (!device_id) return make_err(std::move(device_id).error());
    attempt.device_id = std::move(device_id).value();
    attempt.client_install_hint =
        client_install_hint(attempt.device_id, server_id, state().debug_build());
    // One clock reading serves the creation time, the insertion and the returned expiry, so the
    // three agree.
    const std::uint64_t now = now_ms();
    auto url = build_authorize_url(profile.value(), challenge, attempt.state, config::kVersion,
                                   method.value());
    if (!url) return make_err(std::move(url).error());
    attempt.created_at_ms = now;
    // Copied before the attempt is moved into the list; the lookup, the failure path and the
    // result still need it.
    const std::string attempt_id = attempt.attempt_id;

    PendingAuth& pending = state().pending_auth();
    {
        auto lock = pending.lock();
        if (!lock) return make_err(std::move(lock).error());
        insert_pending_auth(pending.attempts(), std::move(attempt), now);
    }
    {
        auto lock = pending.lock();
        if (!lock) return make_err(std::move(lock).error());
        auto& attempts = pending.attempts();
        // The lock was released in between, so the list may have changed; the attempt is looked up
        // again by id and may be gone.
        auto it = std::find_if(attempts.begin(), attempts.end(), [&](const PendingWebsiteAuth& a) {
            return a.attempt_id == attempt_id;
        });
        if (it != attempts.end()) it->authorize_url = url.value();
    }
    // Opened after the attempt is stored, so that a quick callback can find it, and outside the
    // lock, so that starting the browser holds up no other sign-in call.
    if (auto opened = state().opener()(url.value(), /*wait=*/false); !opened) {
        debug_log("website sign-in: the browser could not be started: " + opened.error());
        // Otherwise an attempt whose page never opened would stay in the list.
        remove_attempt(attempt_id);
        return make_err(browser_unavailable());
    }
    return BeginWebsiteAuthResult{attempt_id, std::move(url).value(), now + kPendingAuthLifetimeMs};
}

// Each step returns on its first error, and the list is cleared only once the session has been
// written, so a failed exchange or write never gets as far as the clearing.
Result<CompleteWebsiteAuthResult, DesktopAuthCommandError> complete_website_auth(
    std::string_view callback_url) {
    auto callback = parse_callback_url(callback_url);
    if (!callback) return make_err(std::move(callback).error());
    PendingAuth& pending = state().pending_auth();
    std::optional<PendingWebsiteAuth> attempt;
    {
        auto lock = pending.lock();
        if (!lock) return make_err(std::move(lock).error());
        // The state ties the callback to an attempt begun here; when the lookup fails, the flow
        // ends before the code is sent anywhere.
        auto found = find_pending_auth(pending.attempts(), callback.value().state, now_ms());
        if (!found) return make_err(std::move(found).error());
        // Kept in a local so the exchange can run without the lock; a cancel that arrives after
        // this point does not stop it.
        attempt = std::move(found).value();
    }
    // The server comes from the stored attempt, not from the callback, so a callback URL cannot
    // choose where the code and verifier go.
    auto profile = website_profile(attempt->server_id);
    if (!profile) return make_err(std::move(profile).error());
    auto answer = exchange_authorization_code(
        profile.value(), callback.value().code, attempt->code_verifier, attempt->device_id,
        attempt->client_install_hint, callback.value().redirect_uri);
    if (!answer) return make_err(std::move(answer).error());
    // Drawn locally for each completed sign-in rather than taken from the token reply.
    auto session_id = random_token(kSessionIdBytes);
    if (!session_id) return make_err(std::move(session_id).error());
    auto session = session_from_token_response(attempt->server_id, attempt->device_id,
                                               std::move(session_id).value(), answer.value());
    if (!session) return make_err(std::move(session).error());
    {
        // The compare-and-act changes use the same mutex, so a refresh cannot slip its write in
        // over this one after comparing. A refresh that compares later finds another refresh token
        // and returns this record.
        auto lock = session_mutation_lock();
        if (!lock) return make_err(std::move(lock).error());
        // A sign-in replaces whatever session was stored.
        if (auto written = write_session(session.value()); !written)
            return make_err(std::move(written).error());
    }
    // Drops the other attempts as well, so a second sign-in page left open no longer has one to
    // match. A failed lock is passed over because the session is already stored.
    if (auto lock = pending.lock()) pending.attempts().clear();
    return CompleteWebsiteAuthResult{
        std::move(answer.value().account), session.value().access_expires_at_ms,
        session.value().refresh_expires_at_ms,
        analytics::profile::callback_attribution(callback.value().query)};
}

// Opens the URL recorded at the start instead of building a new one, so the page carries the same
// state and challenge and its callback fits the same attempt.
Result<void, DesktopAuthCommandError> reopen_website_auth(std::string_view attempt_id) {
    std::string url;
    {
        PendingAuth& pending = state().pending_auth();
        auto lock = pending.lock();
        if (!lock) return make_err(std::move(lock).error());
        auto found = pending_authorize_url(pending.attempts(), attempt_id, now_ms());
        if (!found) return make_err(std::move(found).error());
        url = std::move(found).value();
    }
    // The URL was moved out of the locked block, so the list stays free while the opener waits. On
    // failure the attempt is kept, unlike in begin_website_auth.
    if (auto opened = state().opener()(url, /*wait=*/true); !opened) {
        debug_log("website sign-in: the browser could not be opened again: " + opened.error());
        return make_err(browser_unavailable());
    }
    return {};
}

// Without an id the whole list is dropped, with one only that attempt. An id that matches nothing
// still succeeds, so cancelling twice is harmless, and a stored session is left alone.
Result<void, DesktopAuthCommandError> cancel_website_auth(
    const std::optional<std::string>& attempt_id) {
    PendingAuth& pending = state().pending_auth();
    auto lock = pending.lock();
    if (!lock) return make_err(std::move(lock).error());
    if (!attempt_id) {
        pending.attempts().clear();
    } else {
        std::erase_if(pending.attempts(),
                      [&](const PendingWebsiteAuth& a) { return a.attempt_id == *attempt_id; });
    }
    return {};
}

}  // namespace quendle::desktop_auth
