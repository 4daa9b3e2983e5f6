#include "app/update_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "quendle/native/qn_system.h"
#include "sim/platform.h"
#include "support/service_stand_in.h"
#include "table_app.h"

namespace quendle::app {
namespace {

using quendle::testing::ServiceStandIn;
using quendle::testing::StandInResponse;
using testing::added_since;

constexpr char kInstaller[] = "https://download.quendle.com/releases/Quendle-0.2.0.dmg";

// Newer than the running 0.1.13 that the replies report, because minor version 2 is above 1. kSame
// announces exactly the running version and so offers nothing, though it carries the same
// installer link.
const Json kNewer = {
    {"enabled", true}, {"version", "0.2.0"}, {"macosUrl", kInstaller}, {"minimumOs", "13.0"}};
const Json kSame = {
    {"enabled", true}, {"version", "0.1.13"}, {"macosUrl", kInstaller}, {"minimumOs", "13.0"}};

// The update commands behind a headless shell with both windows, asking the
// stand-in web site, on a fresh simulated system.
class UpdateCommands : public ::testing::Test {
  public:  // the steps below arrange the world through the fixture
    UpdateCommands() {
        // The options come from a function that is called for each check, not from a value fixed
        // at registration. That is how a step can clear check_enabled_ after start() and have the
        // next command notice.
        register_update_commands(app_.table(), [this] {
            app_update::Options options;
            options.http = service_.client_options();
            options.check_enabled = check_enabled_;
            return options;
        });
        app_.start();
    }

    ServiceStandIn service_;
    // Atomic so that the options function may read it on a different thread from the one that sets
    // it.
    std::atomic<bool> check_enabled_{true};
    VirtualClock clock_;
    sim::Platform platform_{clock_, clock_};
    sim::ScopedPlatform installed_{platform_};
    testing::TableApp app_;  // last: stops before what its commands use
};

TEST_F(UpdateCommands, RepliesAndWhatTheyOpen) {
    struct Step {
        const char* name;
        const char* window;
        const char* command;
        // Receives the whole fixture, since steps change the web site, the switch or the opener.
        // Null keeps the state the previous steps left.
        std::function<void(UpdateCommands&)> arrange;
        bool ok;
        Json reply;
        std::vector<std::string> opened;
    };
    // Turns a release into a setup step. The release is copied into the inner function because r
    // is gone by the time the step runs.
    auto release = [](Json r) {
        return [r](UpdateCommands& t) { t.service_.set_latest_release(r); };
    };
    // Order matters: "download opens the installer" sets up nothing and relies on kNewer from the
    // check before it, just as "check: nothing newer" relies on kSame.
    const Step steps[] = {
        {"check: a newer release, the installer link kept back",
         "main",
         "check_app_update",
         release(kNewer),
         true,
         Json::parse(R"({"available":true,"currentVersion":"0.1.13","latestVersion":"0.2.0",)"
                     R"("minimumOs":"13.0"})"),
         {}},
        {"download opens the installer",
         "main",
         "open_update_download",
         nullptr,
         true,
         nullptr,
         {kInstaller}},
        {"the installer cannot be opened",
         "main",
         "open_update_download",
         [](UpdateCommands& t) {
             t.platform_.script_open({QN_OPEN_FAILED, 1});
         },
         false,
         "failed to open the update installer",
         {kInstaller}},
        {"nothing newer: nothing opened",
         "main",
         "open_update_download",
         release(kSame),
         false,
         kUpdateNoLongerAvailable,
         {}},
        {"check: nothing newer",
         "main",
         "check_app_update",
         nullptr,
         true,
         Json::parse(R"({"available":false,"currentVersion":"0.1.13","latestVersion":"0.1.13",)"
                     R"("minimumOs":"13.0"})"),
         {}},
        {"a failed check is the download's error",
         "main",
         "open_update_download",
         [](UpdateCommands& t) {
             // Scripts a single 500 answer. The download reports the check's own error, not that
             // the update is gone, so the user can tell a failed check from a withdrawn release.
             t.service_.script(quendle::testing::kReleasePath,
                               StandInResponse::json(500, Json::object()));
         },
         false,
         app_update::kUpdateCheckFailed,
         {}},
        {"switched off: no newer release",
         "main",
         "check_app_update",
         [](UpdateCommands& t) {
             // A newer release is on offer while checking is off, so the null latestVersion shows
             // that the site was not consulted.
             t.service_.set_latest_release(kNewer);
             t.check_enabled_ = false;
         },
         true,
         Json::parse(R"({"available":false,"currentVersion":"0.1.13","latestVersion":null,)"
                     R"("minimumOs":null})"),
         {}},
        {"switched off: nothing to download",
         "main",
         "open_update_download",
         nullptr,
         false,
         kUpdateNoLongerAvailable,
         {}},
    };
    for (const auto& step : steps) {
        if (step.arrange) step.arrange(*this);
        const std::size_t before = platform_.opened().size();
        auto outcome = app_.call(step.window, step.command);
        ASSERT_TRUE(outcome.answered) << step.name;
        EXPECT_EQ(outcome.ok, step.ok) << step.name;
        EXPECT_EQ(outcome.value, step.reply) << step.name;
        EXPECT_EQ(added_since(platform_.opened(), before), step.opened) << step.name;
    }
    // Eight steps less the two switched-off ones leave six requests. A download therefore checks
    // again itself and does not reuse the result of an earlier check.
    EXPECT_EQ(service_.requests(quendle::testing::kReleasePath).size(), 6u)
        << "every call but the switched-off ones asks afresh";
}

TEST_F(UpdateCommands, OverlayIsRefusedBeforeAnythingIsAsked) {
    // With a newer release on offer, a refusal cannot be mistaken for having nothing to download.
    service_.set_latest_release(kNewer);
    for (const char* command : {"check_app_update", "open_update_download"}) {
        auto outcome = app_.call("overlay", command);
        EXPECT_FALSE(outcome.ok) << command;
        EXPECT_EQ(outcome.value, Json(kInvalidWindow)) << command;
    }
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_TRUE(platform_.opened().empty());
}

TEST(UpdateCommandWorker, AWorkerThatDiesIsAFailedCheck) {
    VirtualClock clock;
    sim::Platform platform(clock, clock);
    sim::ScopedPlatform installed(platform);
    testing::TableApp app;
    register_update_commands(
        app.table(), []() -> app_update::Options { throw std::runtime_error("no settings"); });
    app.start();
    for (const char* command : {"check_app_update", "open_update_download"}) {
        auto outcome = app.call("main", command);
        ASSERT_TRUE(outcome.answered) << command;
        EXPECT_FALSE(outcome.ok) << command;
        EXPECT_EQ(outcome.value, Json(app_update::kUpdateCheckFailed)) << command;
    }
    EXPECT_TRUE(platform.opened().empty());
}

}  // namespace
}  // namespace quendle::app
