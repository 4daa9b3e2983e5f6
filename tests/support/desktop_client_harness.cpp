#include "support/desktop_client_harness.h"

#include <gtest/gtest.h>

#include "common/encoding.h"
#include "desktop_auth/account.h"
#include "desktop_auth/session.h"

namespace quendle::testing {
namespace {

desktop_auth::ClientStateOptions options_for(
    std::vector<desktop_auth::DesktopServerProfile> profiles,
    const std::vector<std::string>& also_routed, const ServiceStandIn& service, Clock& clock,
    FakeBrowser& browser) {
    desktop_auth::ClientStateOptions options;
    options.profiles = std::move(profiles);
    options.http = service.client_options();
    for (const auto& host : also_routed) {
        for (const char* port : {":443:", ":80:"}) {
            options.http.connect_to.push_back(host + port +
                                              "127.0.0.1:" + std::to_string(service.port()));
        }
    }
    options.debug_build = true;
    options.clock = &clock;
    options.opener = browser.opener();
    return options;
}

}  // namespace

desktop_auth::UrlOpener FakeBrowser::opener() {
    return [this](const std::string& url, bool wait) -> Result<void, std::string> {
        std::lock_guard lock(mu_);
        // The call is recorded before the scripted failure is checked, so opened() also lists
        // attempts that failed.
        opened_.push_back({url, wait});
        if (failure_) return make_err(*failure_);
        return {};
    };
}

std::vector<FakeBrowser::Opened> FakeBrowser::opened() {
    std::lock_guard lock(mu_);
    return opened_;
}

void FakeBrowser::fail_with(std::optional<std::string> reason) {
    std::lock_guard lock(mu_);
    failure_ = std::move(reason);
}

// The options keep pointers to the clock and the browser, so both must be declared before state:
// they are then built first and destroyed last.
DesktopClientHarness::DesktopClientHarness(std::vector<desktop_auth::DesktopServerProfile> profiles,
                                           const std::vector<std::string>& also_routed)
    : state(options_for(std::move(profiles), also_routed, service, clock, browser)),
      installed_(state) {
    desktop_auth::initialize_session_directory(data_dir.path());
}

desktop_auth::StoredDesktopSessionV2 DesktopClientHarness::store_session(
    const Json& account, std::uint64_t access_ms_left) {
    IssuedTokens tokens = service.tokens().sign_in(account);
    desktop_auth::StoredDesktopSessionV2 s;
    s.server_id = kServerId;
    s.access_token = tokens.access_token;
    s.refresh_token = tokens.refresh_token;
    s.access_expires_at_ms = clock.wall_ms() + access_ms_left;
    // The refresh lifetime is multiplied by 1000 to match the millisecond clock.
    s.refresh_expires_at_ms = clock.wall_ms() + desktop_auth::default_refresh_lifetime() * 1000;
    s.account_id = account["id"].get<std::string>();
    s.local_scope_id = account.value("localScopeId", std::string());
    // An account without a local scope id, or with an empty one, gets the id derived from server
    // and account.
    if (s.local_scope_id.empty())
        s.local_scope_id = desktop_auth::derived_local_scope_id(kServerId, s.account_id);
    s.device_id = uuid_v4();
    s.session_id = base64url_encode(secure_random_bytes(16));
    s.server_device_id = tokens.server_device_id;
    auto written = desktop_auth::write_session(s);
    // A failed write marks the test as failed, yet the session is still returned.
    EXPECT_TRUE(written.ok()) << (written ? "" : written.error().to_string());
    return s;
}

std::optional<std::string> DesktopClientHarness::visit(const std::string& url) {
    return follow_sign_in_page(service.client_options(), url);
}

std::optional<desktop_auth::StoredDesktopSessionV2> DesktopClientHarness::stored() {
    auto read = desktop_auth::read_session(kServerId);
    EXPECT_TRUE(read.ok()) << (read ? "" : read.error().to_string());
    return read ? read.value() : std::nullopt;
}

}  // namespace quendle::testing
