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
//   - logout revokes the family of the refresh token in its body.
// Scripts queued with script() still come first, one request each.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "desktop_auth/http_client.h"
#include "support/https_stand_in.h"

namespace quendle::testing {

inline constexpr char kTokenPath[] = "/api/desktop/token";
inline constexpr char kAccountPath[] = "/api/desktop/account";
inline constexpr char kLogoutPath[] = "/api/desktop/logout";
// On the web site's host.
inline constexpr char kReleasePath[] = "/api/desktop/releases/latest";

struct IssuedTokens {
    std::string access_token;
    std::string refresh_token;
    Json account;
    std::string server_device_id;
};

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
    void add_authorization_code(const std::string& code, const Json& account);
    // The next rotation of any family answers with this account.
    void switch_account(const Json& account);
    bool is_current_access_token(const std::string& token) const;
    const std::string& server_device_id() const { return server_device_id_; }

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
    StandInResponse reply_for(Family& family);
    Family* family_of_refresh(const std::string& refresh_token);

    mutable std::mutex mu_;
    std::uint64_t expires_in_ = 3600;
    std::optional<std::uint64_t> refresh_expires_in_ = 2'592'000;
    std::string server_device_id_;
    std::vector<Family> families_;
    std::map<std::string, Json> codes_;
    std::optional<Json> switched_account_;
};

class ServiceStandIn : public HttpsStandIn {
  public:
    // Answers for the hosts of the build's service origin and web site origin.
    ServiceStandIn();
    TokenService& tokens() { return *tokens_; }
    // What the release endpoint answers from now on: {"code":0,"data":release}.
    // At first the running version, 0.1.13, enabled, with an installer on the
    // download host.
    void set_latest_release(const Json& release);
    // The client options that reach this server with the production URLs.
    desktop_auth::HttpClientOptions client_options() const;

  private:
    // Shared with the handlers, which may still run while the server stops.
    std::shared_ptr<TokenService> tokens_;
    struct LatestRelease {
        std::mutex mu;
        Json release;
    };
    std::shared_ptr<LatestRelease> latest_release_;
};

}  // namespace quendle::testing
