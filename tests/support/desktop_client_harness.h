#pragma once
// Everything a test of the desktop client needs, fresh per test: a data
// directory, the stand-in of the maker's service, a virtual clock, and a
// client state pointed at all three and installed for the test's lifetime.
//
//   DesktopClientHarness h;
//   auto session = h.store_session();          // signed in as "a1"
//   h.service.script(kTokenPath, StandInResponse::error(500, "oops"));
//   auto token = desktop_auth::get_valid_access_token(kServerId);

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/time.h"
#include "desktop_auth/client_state.h"
#include "desktop_auth/stored_session.h"
#include "support/service_stand_in.h"
#include "support/sign_in_browser.h"
#include "support/temp_dir.h"

namespace quendle::testing {

// The shipped website profile.
inline constexpr char kServerId[] = "tamselflow";

// The system's opener as the client sees it: every URL it was started on, in
// order, and the answer a test scripted (success unless told otherwise).
class FakeBrowser {
  public:
    struct Opened {
        std::string url;
        bool waited;
    };
    desktop_auth::UrlOpener opener();
    std::vector<Opened> opened();
    // The opener fails from now on with this reason; nullopt makes it succeed.
    void fail_with(std::optional<std::string> reason);

  private:
    std::mutex mu_;
    std::vector<Opened> opened_;
    std::optional<std::string> failure_;
};

class DesktopClientHarness {
  public:
    // `also_routed`: more host names whose ports 443 and 80 lead to the stand-in
    // (it still presents the service host's certificate).
    explicit DesktopClientHarness(std::vector<desktop_auth::DesktopServerProfile> profiles =
                                      desktop_auth::built_in_profiles(),
                                  const std::vector<std::string>& also_routed = {});

    // Signs the account in at the stand-in and stores the session as a
    // completed sign-in would, with `access_ms_left` of access token life.
    desktop_auth::StoredDesktopSessionV2 store_session(const Json& account = test_account("a1"),
                                                       std::uint64_t access_ms_left = 3'600'000);
    // The stored session of kServerId (fails the test on a read error).
    std::optional<desktop_auth::StoredDesktopSessionV2> stored();

    // What the user's browser does with a sign-in page: asks the stand-in for
    // it and returns where the answer sends the browser (its Location), or
    // nothing when it sends it nowhere.
    std::optional<std::string> visit(const std::string& url);

    TempDir data_dir;
    ServiceStandIn service;
    VirtualClock clock;
    FakeBrowser browser;
    desktop_auth::ClientState state;

  private:
    desktop_auth::ScopedClientState installed_;
};

}  // namespace quendle::testing
