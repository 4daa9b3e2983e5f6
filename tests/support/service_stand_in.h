#pragma once
// The maker's service as tests see it: an HttpsStandIn for the production API
// host that answers the token, account and logout endpoints with a small token
// state machine. Later features add their endpoints with handle() and check
// bearer tokens with tokens().is_current_access_token().
//
// Token state machine (one family per sign-in):
//   - sign_in() or an authorization code grant opens a family with a fresh
//     access token and refresh token;
//   - a refresh grant with the family's current refresh token rotates both
//     (the old access token stops working);
//   - a refresh grant with an already rotated refresh token is a reuse: the
//     family is revoked and the answer is 401 "refresh_reuse";
//   - an unknown or revoked refresh token is 401 "invalid_token";
//   - switch_account() makes the next rotation answer with another account;
//   - logout revokes the family of the refresh token in its body;
//   - the sign-in page ("/desktop/authorize"), for the desktop client
//     ("platform=macos", an app version, "google" or "email") with an S256
//     challenge and a state, binds a one-use code to the challenge and state and sends the browser
//     back with 302 to "quendle://auth/callback?code=…&state=…" (plus the campaign pairs a test
//     set); the code grant then opens a family only for the S256 verifier of
//     that challenge, the redirect URI "quendle://auth/callback", a device-id
//     header holding a UUID and an install hint of 64 lower-case hex digits.
// The transcription endpoints are those of TranscriptionService
// (transcription()). Scripts queued with script() still come first, one
// request each.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/http_client.h"
#include "support/https_stand_in.h"
#include "support/realtime_sessions.h"
#include "support/transcription_stand_in.h"

namespace quendle::testing {

inline constexpr char kTokenPath[] = "/api/desktop/token";
inline constexpr char kAccountPath[] = "/api/desktop/account";
inline constexpr char kLogoutPath[] = "/api/desktop/logout";
// On the web site's host.
inline constexpr char kReleasePath[] = "/api/desktop/releases/latest";
inline constexpr char kAuthorizePath[] = "/desktop/authorize";
inline constexpr char kCallbackUrl[] = "quendle://auth/callback";

struct IssuedTokens {
    std::string access_token;
    std::string refresh_token;
    Json account;
    std::string server_device_id;
};

// The release the release endpoint answers at first: the running version,
// 0.1.13, enabled, with its installer on the download host and "13.0".
Json initial_release();
// An enabled release of `version` whose installer is "https://" + download
// host + "/releases/Quendle-" + version + ".dmg".
Json release_of(const std::string& version, const std::string& minimum_os);

// {"id": id, "email": "{id}@example.com", "displayName": null, "syncedAt": ...}
Json test_account(const std::string& id);

class TokenService {
  public:
    TokenService();
    // Lifetimes written into token replies; the refresh lifetime is left out of
    // the reply when absent.
    void set_lifetimes(std::uint64_t expires_in_seconds,
                       std::optional<std::uint64_t> refresh_expires_in_seconds);
    // Opens a family as a completed sign-in would.
    IssuedTokens sign_in(const Json& account);
    // A code bound to no challenge: its grant skips the verifier check.
    void add_authorization_code(const std::string& code, const Json& account);
    // The account the sign-in page signs in next (test_account("a1") at first).
    void set_sign_in_account(const Json& account);
    // Pairs the sign-in page adds to the callback after code and state.
    void set_callback_extras(std::vector<std::pair<std::string, std::string>> pairs);
    // The next rotation of any family answers with this account.
    void switch_account(const Json& account);
    bool is_current_access_token(const std::string& token) const;
    const std::string& server_device_id() const { return server_device_id_; }

    StandInResponse authorize(const RecordedRequest& request);
    StandInResponse token(const RecordedRequest& request);
    StandInResponse account(const RecordedRequest& request);
    StandInResponse logout(const RecordedRequest& request);

  private:
    struct Family {
        Json account;
        std::string access_token;
        std::string refresh_token;
        std::set<std::string> rotated;
        bool revoked = false;
    };
    // What a code was issued for.
    struct Grant {
        Json account;
        std::optional<std::string> code_challenge;
    };
    StandInResponse reply_for(Family& family);
    Family* family_of_refresh(const std::string& refresh_token);
    StandInResponse code_grant(const RecordedRequest& request, const Json& body);

    mutable std::mutex mu_;
    std::uint64_t expires_in_ = 3600;
    std::optional<std::uint64_t> refresh_expires_in_ = 2'592'000;
    std::string server_device_id_;
    std::vector<Family> families_;
    std::map<std::string, Grant> codes_;
    Json sign_in_account_;
    std::vector<std::pair<std::string, std::string>> callback_extras_;
    std::optional<Json> switched_account_;
};

class ServiceStandIn : public HttpsStandIn {
  public:
    // Answers for the hosts of the build's service origin, web site origin and
    // installer downloads.
    ServiceStandIn();
    TokenService& tokens() { return *tokens_; }
    TranscriptionService& transcription() { return *transcription_; }
    // The realtime session, preparation and activation paths.
    RealtimeSessions& realtime() { return *realtime_; }
    // What the release endpoint answers from now on: {"code":0,"data":release}.
    // At first initial_release().
    void set_latest_release(const Json& release);

  private:
    // Shared with the handlers, which may still run while the server stops.
    std::shared_ptr<TokenService> tokens_;
    std::shared_ptr<TranscriptionService> transcription_;
    struct LatestRelease {
        std::mutex mu;
        Json release;
    };
    std::shared_ptr<LatestRelease> latest_release_;
    std::shared_ptr<RealtimeSessions> realtime_;
};

}  // namespace quendle::testing
