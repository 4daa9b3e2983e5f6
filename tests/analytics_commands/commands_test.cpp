/*
 * Checks what a page gets back from the analytics commands. Each test lists its calls as Step
 * rows, and run() sends them through the headless app, whose dispatch hook passes them to table_,
 * where the commands were registered against slot_. The slot starts empty and is filled when a
 * test calls publish(), so the same commands can be tried with and without a running service. The
 * window a call comes from is part of its row, because the overlay must be refused whatever the
 * state of the service.
 */
#include "analytics_commands/commands.h"

#include <gtest/gtest.h>

#include "analytics/service_fixture.h"
#include "app/lifecycle.h"
#include "config/app_config.h"
#include "shell/headless/headless_app.h"

namespace quendle::analytics_commands {
namespace {

using analytics::service::ServiceSlot;
using analytics::service::testing::ServiceHarness;
using analytics::service::testing::step_viewed;
using shell::headless::CallOutcome;
using shell::headless::HeadlessApp;

// The five rows in a table of their own, served by a headless shell with both
// windows, against a service slot of the test's.
class AnalyticsCommands : public ::testing::Test {
  protected:
    using storage_seams = analytics::storage::Storage::Seams;

    // The hook captures this and looks table_ up on each call, so the fixture must stay in place
    // while the app runs. The checks are EXPECT because a fatal ASSERT returns from its function
    // and googletest does not allow it in a constructor.
    AnalyticsCommands() {
        register_analytics_commands(table_, slot_);
        shell::Hooks hooks;
        hooks.dispatch = [this](shell::App& a, shell::CommandCall& call) {
            return table_.dispatch(a, call);
        };
        app_ = std::make_unique<HeadlessApp>(hooks);
        EXPECT_TRUE(app_->start(config::main_window_config()).ok());
        EXPECT_TRUE(app_->create_window(app::overlay_window_config()).ok());
    }

    // The harness is opened first because harness_.service is what goes into the slot. A failing
    // ASSERT here returns from publish() alone, and the calling test carries on.
    void publish(storage_seams storage = {}) {
        harness_.open(analytics::service::testing::test_config(), std::move(storage));
        ASSERT_TRUE(slot_.publish(harness_.service));
    }

    struct Step {
        const char* name;
        const char* window;
        const char* command;
        Json args;
        bool ok;
        Json reply;
    };
    // Steps run in order against one app, so a later row sees what an earlier one changed. An
    // unanswered call ends the run, since there is no reply to compare, while a wrong reply is
    // recorded and the next step still runs.
    void run(const std::vector<Step>& steps) {
        for (const auto& s : steps) {
            const CallOutcome out = app_->call(s.window, s.command, s.args);
            ASSERT_TRUE(out.answered) << s.name;
            EXPECT_EQ(out.ok, s.ok) << s.name << ": " << out.value.dump();
            if (!s.reply.is_discarded()) {
                EXPECT_EQ(out.value, s.reply) << s.name;
            }
        }
    }

    // Destruction goes in reverse: app_, table_, slot_, then harness_. The harness thus outlives
    // the slot that was given its service.
    ServiceHarness harness_;
    ServiceSlot slot_;
    commands::CommandTable table_;
    std::unique_ptr<HeadlessApp> app_;  // last: stops before what its commands use
};

// Null could not play this part, because several rows expect a reply of exactly null. With kAny
// only the ok flag is checked.
const Json kAny = Json(Json::value_t::discarded);
constexpr char kWrongWindow[] = "analytics requires main window";

TEST_F(AnalyticsCommands, FromTheOverlayEveryCommandIsRefused) {
    const std::vector<Step> refused = {
        {"capture",
         "overlay",
         "analytics_capture",
         {{"input", step_viewed()}},
         false,
         kWrongWindow},
        {"owner", "overlay", "analytics_owner", Json::object(), false, kWrongWindow},
        {"context",
         "overlay",
         "analytics_set_context",
         {{"context", {{"app_locale", "en"}}}},
         false,
         kWrongWindow},
        {"set enabled",
         "overlay",
         "analytics_set_enabled",
         {{"enabled", false}},
         false,
         kWrongWindow},
        {"get enabled", "overlay", "analytics_get_enabled", Json::object(), false, kWrongWindow},
    };
    run(refused);  // before the service runs
    publish();
    run(refused);
    // One refused row asked for enabled=false, so a service that is still on shows the refusal
    // came before any effect.
    EXPECT_TRUE(harness_.service->enabled()) << "nothing changed";
}

// Nothing is published here, so the slot is empty throughout. Queries, captures and context
// changes still succeed with null or false, and only switching reports the missing service as an
// error.
TEST_F(AnalyticsCommands, BeforeTheServiceRuns) {
    run({
        {"owner is null", "main", "analytics_owner", Json::object(), true, nullptr},
        {"capture is false", "main", "analytics_capture", {{"input", step_viewed()}}, true, false},
        {"enabled is false", "main", "analytics_get_enabled", Json::object(), true, false},
        {"context is dropped",
         "main",
         "analytics_set_context",
         {{"context", {{"app_locale", "fr"}}}},
         true,
         nullptr},
        {"switching fails",
         "main",
         "analytics_set_enabled",
         {{"enabled", true}},
         false,
         "analytics unavailable"},
        {"a missing argument is the shell's error", "main", "analytics_set_enabled", Json::object(),
         false, kAny},
    });
}

// The rows build on each other: the last three depend on the switch-off before them, and the
// locale set midway is read back after the run.
TEST_F(AnalyticsCommands, WithTheServiceRunning) {
    publish();
    const std::string owner = harness_.service->owner();
    run({
        {"owner", "main", "analytics_owner", Json::object(), true, owner},
        {"app_opened without owner",
         "main",
         "analytics_capture",
         {{"input", {{"event", "app_opened"}, {"properties", Json::object()}}}},
         true,
         true},
        {"owner null counts as none",
         "main",
         "analytics_capture",
         {{"input", {{"event", "app_opened"}, {"properties", Json::object()}}}, {"owner", nullptr}},
         true,
         true},
        {"a refused event is false, not an error",
         "main",
         "analytics_capture",
         {{"input", {{"event", "no_such_event"}, {"properties", Json::object()}}}},
         true,
         false},
        {"signed out: onboarding is false",
         "main",
         "analytics_capture",
         {{"input", step_viewed()}, {"owner", owner}},
         true,
         false},
        {"a bad context",
         "main",
         "analytics_set_context",
         {{"context", Json::object()}},
         false,
         "invalid context"},
        {"a good context",
         "main",
         "analytics_set_context",
         {{"context", {{"app_locale", "zh-CN"}}}},
         true,
         nullptr},
        {"enabled", "main", "analytics_get_enabled", Json::object(), true, true},
        {"switch off", "main", "analytics_set_enabled", {{"enabled", false}}, true, nullptr},
        {"now off", "main", "analytics_get_enabled", Json::object(), true, false},
        {"off: capture is false",
         "main",
         "analytics_capture",
         {{"input", {{"event", "app_opened"}, {"properties", Json::object()}}}},
         true,
         false},
    });
    // Two captures were accepted earlier in the run, yet nothing is pending once analytics has
    // been switched off.
    EXPECT_EQ(harness_.pending(), 0u);
    // The rejected empty context left no trace, and switching off kept the good one. The lambda
    // returns by value, so the comparison uses a copy.
    EXPECT_EQ(harness_.service->with_state([](auto& s) { return s.context; }),
              SortedJson({{"app_locale", "zh-CN"}}));
}

TEST_F(AnalyticsCommands, AFailedWriteReachesThePageAndLeavesAnalyticsOff) {
    storage_seams storage;
    // Both parameters are ignored, so every write through this seam fails with the text the first
    // step expects back unchanged.
    storage.write = [](const std::string&,
                       const analytics::storage::Disk&) -> Result<void, std::string> {
        return make_err(std::string("analytics storage write failed"));
    };
    publish(storage);
    run({
        {"switch on fails",
         "main",
         "analytics_set_enabled",
         {{"enabled", true}},
         false,
         "analytics storage write failed"},
        {"and stays off", "main", "analytics_get_enabled", Json::object(), true, false},
    });
}

}  // namespace
}  // namespace quendle::analytics_commands
