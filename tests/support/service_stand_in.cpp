/*
 * Plays the service's HTTP endpoints in-process over one token state guarded by a mutex. A
 * sign-in, made directly or through the sign-in page and a code grant, opens a family with one
 * current access token and one current refresh token; later requests rotate, look up or revoke
 * that family. The entry points that touch changing state take the lock themselves, while the
 * private helpers rely on their caller holding it. The server's constructor binds paths to lambdas
 * that hold shared pointers, so the state lives as long as any handler does.
 */
#include "support/service_stand_in.h"

#include <boost/url/parse.hpp>

#include "common/encoding.h"
#include "common/url.h"
#include "common/web_site.h"
#include "config/app_config.h"
#include "desktop_auth/profile.h"

namespace quendle::testing {
namespace {

// Sixteen random bytes become 32 hex digits, so "at_" yields a 35-character token. The prefix
// keeps access tokens, refresh tokens and codes distinguishable.
std::string new_token(const char* prefix) {
    return prefix + hex_encode(secure_random_bytes(16));
}

// Yields the bare host, without scheme or port; an origin that does not parse falls back to
// "localhost".
std::string host_of(const std::string& origin) {
    auto url = boost::urls::parse_uri(origin);
    return url ? std::string(url->host()) : std::string("localhost");
}

}  // namespace

Json test_account(const std::string& id) {
    return Json{{"id", id},
                {"email", id + "@example.com"},
                {"displayName", nullptr},
                {"syncedAt", "2026-01-01T00:00:00Z"}};
}

TokenService::TokenService() : server_device_id_(uuid_v4()), sign_in_account_(test_account("a1")) {}

// The lifetimes are only reported in replies built from now on. No token here stops working
// because time passes; only rotation and revocation end one.
void TokenService::set_lifetimes(std::uint64_t expires_in_seconds,
                                 std::optional<std::uint64_t> refresh_expires_in_seconds) {
    std::lock_guard lock(mu_);
    expires_in_ = expires_in_seconds;
    refresh_expires_in_ = refresh_expires_in_seconds;
}

IssuedTokens TokenService::sign_in(const Json& account) {
    std::lock_guard lock(mu_);
    Family family{account, new_token("at_"), new_token("rt_"), {}, false};
    families_.push_back(family);
    return {family.access_token, family.refresh_token, account, server_device_id_};
}

// Adding the same code again replaces its earlier grant.
void TokenService::add_authorization_code(const std::string& code, const Json& account) {
    std::lock_guard lock(mu_);
    codes_[code] = Grant{account, std::nullopt};
}

void TokenService::set_sign_in_account(const Json& account) {
    std::lock_guard lock(mu_);
    sign_in_account_ = account;
}

void TokenService::set_callback_extras(std::vector<std::pair<std::string, std::string>> pairs) {
    std::lock_guard lock(mu_);
    callback_extras_ = std::move(pairs);
}

StandInResponse TokenService::authorize(const RecordedRequest& request) {
    // A target without '?' gives an empty query, which then fails the challenge check and is
    // answered with 400.
    const auto question = request.target.find('?');
    const FormPairs query = parse_form_urlencoded(
        question == std::string::npos ? std::string_view()
                                      : std::string_view(request.target).substr(question + 1));
    // The first pair of a repeated name wins, and an absent name stays distinct from an empty
    // value.
    auto value = [&](const char* name) -> std::optional<std::string> {
        for (const auto& [key, v] : query) {
            if (key == name) return v;
        }
        return std::nullopt;
    };
    auto challenge = value("codeChallenge");
    auto state = value("state");
    // The page's own checks: the desktop client, an S256 challenge (the
    // base64url of a SHA-256, 43 characters) and a state to send back.
    const bool s256 = challenge && challenge->size() == 43 &&
                      challenge->find_first_not_of(
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstu"
                          "vwxyz0123456789-_") == std::string::npos;
    // An absent optional compares unequal to any string, so a missing codeChallengeMethod is
    // refused just like a wrong one.
    if (request.method != "GET" || !s256 || !state || state->empty() ||
        value("codeChallengeMethod") != "S256")
        return StandInResponse::json(400, Json{{"error", "the sign-in page needs a challenge"}});
    const auto method = value("authMethod");
    if (value("platform") != "macos" || !value("appVersion") ||
        (method != "google" && method != "email"))
        return StandInResponse::json(400, Json{{"error", "the sign-in page knows no such client"}});
    // Everything above reads only the request, so the lock is needed only from here on.
    std::lock_guard lock(mu_);
    const std::string code = new_token("code_");
    // The account is copied into the grant now, so a later set_sign_in_account() does not change
    // codes already issued.
    codes_[code] = Grant{sign_in_account_, *challenge};
    FormPairs callback = {{"code", code}, {"state", *state}};
    // Extras go last, so a reader that takes the first match still finds the real code and state
    // even when an extra repeats one of those names.
    callback.insert(callback.end(), callback_extras_.begin(), callback_extras_.end());
    StandInResponse response;
    response.status = 302;
    response.headers = {{"Location", std::string(kCallbackUrl) + "?" + form_urlencode(callback)}};
    return response;
}

// Runs with mu_ already held by token(). The checks go from code to verifier, redirect URI, device
// id and install hint, and the first failure decides the message.
StandInResponse TokenService::code_grant(const RecordedRequest& request, const Json& body) {
    // A missing or non-string field reads as empty, so it fails the check that uses it instead of
    // throwing.
    auto text = [&](const char* key) {
        auto it = body.find(key);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto refused = [](const std::string& why) {
        return StandInResponse::error(400, "invalid_grant", why);
    };
    auto it = codes_.find(text("code"));
    if (it == codes_.end()) return refused("Unknown authorization code.");
    // One use, whatever the outcome.
    const Grant grant = it->second;
    // The grant is copied before this because erasing invalidates the iterator. A request that
    // fails a later check has still used up its code.
    codes_.erase(it);
    // The 32-byte digest encodes to 43 unpadded characters, the length authorize() demands of a
    // challenge.
    if (grant.code_challenge &&
        base64url_encode(sha256(text("codeVerifier"))) != *grant.code_challenge) {
        return refused("The code verifier does not match.");
    }
    if (text("redirectUri") != kCallbackUrl) return refused("The redirect URI does not match.");
    auto device = request.header("x-tamsel-flow-device-id");
    // The client's id is only checked for form; the reply carries server_device_id_ instead.
    if (!device || !parse_uuid(*device)) return refused("The device id is missing.");
    const std::string hint = text("clientInstallHint");
    const bool hex_hint =
        hint.size() == 64 && hint.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!hex_hint) return refused("The install hint is malformed.");
    families_.push_back(Family{grant.account, new_token("at_"), new_token("rt_"), {}, false});
    return reply_for(families_.back());
}

void TokenService::switch_account(const Json& account) {
    std::lock_guard lock(mu_);
    switched_account_ = account;
}

// Rotation overwrites the family's access token, so an earlier one matches nothing here.
bool TokenService::is_current_access_token(const std::string& token) const {
    std::lock_guard lock(mu_);
    for (const auto& f : families_) {
        if (!f.revoked && f.access_token == token) return true;
    }
    return false;
}

// Also matches tokens already rotated away, so the caller can tell reuse from an unknown token by
// comparing with the current one. The pointer leads into families_: keep mu_ held and add no
// family while using it.
TokenService::Family* TokenService::family_of_refresh(const std::string& refresh_token) {
    for (auto& f : families_) {
        if (f.refresh_token == refresh_token || f.rotated.count(refresh_token)) return &f;
    }
    return nullptr;
}

StandInResponse TokenService::reply_for(Family& family) {
    Json data = {{"accessToken", family.access_token},
                 {"refreshToken", family.refresh_token},
                 {"expiresInSeconds", expires_in_}};
    if (refresh_expires_in_) data["refreshExpiresInSeconds"] = *refresh_expires_in_;
    data["account"] = family.account;
    data["deviceId"] = server_device_id_;
    return StandInResponse::data(data);
}

StandInResponse TokenService::token(const RecordedRequest& request) {
    const Json body = request.json();
    if (!body.is_object() || !body.contains("grantType")) {
        return StandInResponse::error(400, "invalid_request", "The token request is malformed.");
    }
    // std::mutex is not recursive, so the helpers called below must not lock it again.
    std::lock_guard lock(mu_);
    if (body["grantType"] == "authorization_code") return code_grant(request, body);
    if (body["grantType"] != "refresh_token" || !body.contains("refreshToken") ||
        !body["refreshToken"].is_string()) {
        return StandInResponse::error(400, "invalid_request", "The token request is malformed.");
    }
    const std::string presented = body["refreshToken"].get<std::string>();
    Family* family = family_of_refresh(presented);
    if (!family || family->revoked) {
        return StandInResponse::error(401, "invalid_token", "The refresh token is not valid.");
    }
    // For example, after rt_1 was exchanged for rt_2, presenting rt_1 again revokes the family,
    // and rt_2 is then refused as invalid_token.
    if (family->refresh_token != presented) {
        // A rotated token used again: whoever holds it may not be us.
        family->revoked = true;
        return StandInResponse::error(401, "refresh_reuse", "The refresh token was already used.");
    }
    // The old token has to be recorded before it is overwritten below; otherwise its reuse would
    // look like an unknown token.
    family->rotated.insert(family->refresh_token);
    family->access_token = new_token("at_");
    family->refresh_token = new_token("rt_");
    // The switch is used up by one rotation of whichever family refreshes first. That family keeps
    // the new account afterwards, since it is stored there.
    if (switched_account_) {
        family->account = *switched_account_;
        switched_account_.reset();
    }
    return reply_for(*family);
}

StandInResponse TokenService::account(const RecordedRequest& request) {
    auto token = request.bearer();
    std::lock_guard lock(mu_);
    for (const auto& f : families_) {
        if (token && !f.revoked && f.access_token == *token)
            return StandInResponse::data(f.account);
    }
    return StandInResponse::error(401, "invalid_token", "The access token is not valid.");
}

// The answer is the same whether or not a family was found. A token already rotated away still
// revokes its family.
StandInResponse TokenService::logout(const RecordedRequest& request) {
    const Json body = request.json();
    std::lock_guard lock(mu_);
    if (body.is_object() && body.contains("refreshToken") && body["refreshToken"].is_string()) {
        if (Family* family = family_of_refresh(body["refreshToken"].get<std::string>()))
            family->revoked = true;
    }
    return StandInResponse::data(Json{{"revoked", true}});
}

Json release_of(const std::string& version, const std::string& minimum_os) {
    return Json{{"enabled", true},
                {"version", version},
                {"macosUrl",
                 "https://" + std::string(kDownloadHost) + "/releases/Quendle-" + version + ".dmg"},
                {"minimumOs", minimum_os}};
}

Json initial_release() {
    return release_of(config::kVersion, "13.0");
}

// Members are initialised in declaration order, and tokens_ is declared before the two members
// that receive it.
ServiceStandIn::ServiceStandIn()
    : HttpsStandIn({host_of(desktop_auth::built_in_service_origin()), host_of(kWebsiteOrigin),
                    kDownloadHost}),
      tokens_(std::make_shared<TokenService>()),
      transcription_(std::make_shared<TranscriptionService>(tokens_)),
      latest_release_(std::make_shared<LatestRelease>()),
      realtime_(std::make_shared<RealtimeSessions>(tokens_)) {
    install_realtime_paths(*this, realtime_);
    // The lambdas capture this local pointer by value, not `this`, so each handler owns a share of
    // the state.
    auto tokens = tokens_;
    handle(kTokenPath, [tokens](const RecordedRequest& r) { return tokens->token(r); });
    handle(kAccountPath, [tokens](const RecordedRequest& r) { return tokens->account(r); });
    handle(kLogoutPath, [tokens](const RecordedRequest& r) { return tokens->logout(r); });
    handle(kAuthorizePath, [tokens](const RecordedRequest& r) { return tokens->authorize(r); });
    auto transcription = transcription_;
    for (const char* path : {kSpeechmaticsBatchPath, kWhisperBatchPath, kDeepgramBatchPath}) {
        handle(path, [transcription](const RecordedRequest& r) { return transcription->batch(r); });
    }
    handle_matching(kCompletionPattern, [transcription](const RecordedRequest& r) {
        return transcription->completion(r);
    });
    handle(kPolishPath,
           [transcription](const RecordedRequest& r) { return transcription->polish(r); });
    handle(kAnswerPath,
           [transcription](const RecordedRequest& r) { return transcription->answer(r); });
    handle(kTranslatePath,
           [transcription](const RecordedRequest& r) { return transcription->translate(r); });
    // Filled before the handler is registered, so the endpoint has a release from its first
    // answer.
    set_latest_release(initial_release());
    auto latest = latest_release_;
    handle(kReleasePath, [latest](const RecordedRequest&) {
        // The release has its own mutex because a test may replace it while a handler is reading
        // it.
        std::lock_guard lock(latest->mu);
        return StandInResponse::json(200, Json{{"code", 0}, {"data", latest->release}});
    });
}

void ServiceStandIn::set_latest_release(const Json& release) {
    std::lock_guard lock(latest_release_->mu);
    latest_release_->release = release;
}

}  // namespace quendle::testing
