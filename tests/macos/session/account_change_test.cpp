/*
 * Drives the account change on a headless shell: raising the auth epoch, signing out the analytics
 * identity and replacing the old account's dictation on the overlay with an idle snapshot. It then
 * checks which errors count as the end of a session and how a request's result moves the
 * authorized flag and the epoch. The epoch, the dictation store and the flag are process-wide, so
 * the tests reset them or compare with a value read just before the call. A board must be
 * published before the raise for the hide to have something to decide on.
 */
#include "macos/session/account_change.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <memory>

#include "analytics/service/account_binding.h"
#include "app/lifecycle.h"
#include "config/app_config.h"
#include "config/native_session.h"
#include "desktop_auth/refresh.h"
#include "dictation_state/auth_epoch.h"
#include "dictation_state/store.h"
#include "macos/session/session_control.h"
#include "shell/headless/headless_app.h"
#include "support/desktop_client_harness.h"

namespace quendle::macos {
namespace {

using desktop_auth::DesktopAuthCommandError;
using dictation_state::DictationSnapshot;
using dictation_state::Phase;

// A headless shell with the main window and a visible overlay, over a board
// that has published nothing yet.
std::unique_ptr<shell::headless::HeadlessApp> shown_overlay_app() {
    // The store outlives a single test, so what an earlier one published is dropped before the
    // shell starts.
    dictation_state::DICTATION_STATE().with(
        [](dictation_state::DictationStateStore& s) { s = {}; });
    auto app = std::make_unique<shell::headless::HeadlessApp>(shell::Hooks{});
    // EXPECT and not ASSERT, because the fatal form cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(app->start(config::main_window_config()).ok());
    EXPECT_TRUE(app->create_window(app::overlay_window_config()).ok());
    EXPECT_TRUE(app->show_window(shell::kOverlayLabel).ok());
    return app;
}

// Publishes a dictation of `epoch`, as the board would show it.
void publish_dictation(std::uint64_t session, std::uint64_t epoch) {
    auto snapshot = DictationSnapshot::create(session, "dictation", Phase::recording);
    // The snapshot carries the epoch as decimal text, which is why the expectations below compare
    // with to_string.
    snapshot.auth_epoch = std::to_string(epoch);
    snapshot.local_scope_id = "scope-a";
    dictation_state::DICTATION_STATE().with(
        [&](dictation_state::DictationStateStore& store) { return store.publish(snapshot); });
}

// Keeps the payloads the main window received for the board, in order, and leaves out its other
// events.
std::vector<Json> state_events(shell::App& app) {
    std::vector<Json> out;
    for (const auto& [event, payload] : app.received_events("main")) {
        if (event == "dictation-state") out.push_back(payload);
    }
    return out;
}

TEST(AccountChange, EveryRaiseSignsOutAndMovesTheBoardToTheNewEpoch) {
    auto app = shown_overlay_app();
    // Binds an identity first, so that the empty pending account below shows a sign-out and not
    // merely a start without one.
    analytics::service::bind_account_profile("tamselflow", "a1", "scope-a", "a1@example.com",
                                             Json::object());
    // The same number as the published dictation; the idle snapshot is expected to carry it on as
    // its sessionId.
    session_control().NATIVE_LATEST_SESSION.store(7);
    publish_dictation(7, dictation_state::auth_epoch());

    // The hop to the event loop waits behind a task of ours, so the idle
    // snapshot is in the store before the hide decides.
    std::promise<void> release;
    // share() makes the future copyable, so the closure can be copied into a task queue; a plain
    // std::future would make it move-only.
    app->post_to_main([gate = release.get_future().share()] { gate.wait(); });
    ::setenv("QUENDLE_DEBUG", "", 1);
    ::testing::internal::CaptureStderr();
    // Called off the event loop while the loop is held. It has to return without waiting for the
    // hide, or release would never be set and the test would hang.
    const std::uint64_t epoch = bump_auth_epoch(*app);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ::unsetenv("QUENDLE_DEBUG");
    release.set_value();
    // The empty task queues behind the hide, so once it returns the hide has run and the window
    // state can be read.
    app->run_on_main_sync([] {});

    EXPECT_EQ(dictation_state::auth_epoch(), epoch);
    EXPECT_NE(log.find("[quendle] auth epoch changed to " + std::to_string(epoch) + "\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(analytics::service::PENDING_ACCOUNT().with([](const auto& entry) {
        return entry.has_value();
    })) << "the analytics identity was signed out";
    EXPECT_FALSE(app->window_state(shell::kOverlayLabel).visible)
        << "the old account's board is hidden";
    auto events = state_events(*app);
    // The recording was published straight to the store and sent no event, so the one event is the
    // idle snapshot of the raise.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["sessionId"], 7);
    EXPECT_EQ(events[0]["phase"], "idle");
    EXPECT_EQ(events[0]["authEpoch"], std::to_string(epoch));
    // The idle snapshot belongs to no account: the old "scope-a" is gone from it.
    EXPECT_EQ(events[0]["localScopeId"], nullptr);
    EXPECT_EQ(events[0]["mode"], "dictation");
}

TEST(AccountChange, ABoardOfANewerEpochStays) {
    auto app = shown_overlay_app();
    // The raise adds one, so the board stays ahead. With an epoch of 10 the board has 15 and the
    // idle snapshot 11, which is older and is refused.
    publish_dictation(3, dictation_state::auth_epoch() + 5);
    app->run_on_main_sync([&] { bump_auth_epoch(*app); });
    EXPECT_TRUE(app->window_state(shell::kOverlayLabel).visible);
    EXPECT_TRUE(state_events(*app).empty()) << "the idle snapshot of an older epoch is refused";
}

TEST(AccountChange, WhichErrorsInvalidateTheSession) {
    struct Case {
        const char* name;
        DesktopAuthCommandError error;
        bool invalidates;
    };
    // A 401 invalidates whatever its code says, and the listed token and grant codes do so under
    // other statuses or none. A 403 by itself is not enough: it counts with revoked_token and not
    // with forbidden.
    const Case cases[] = {
        {"401", DesktopAuthCommandError::http("whatever", "No.", 401, std::nullopt), true},
        {"invalid_token", DesktopAuthCommandError::make("invalid_token", "Missing."), true},
        {"revoked_token", DesktopAuthCommandError::http("revoked_token", "", 403, std::nullopt),
         true},
        {"refresh_reuse", DesktopAuthCommandError::http("refresh_reuse", "", 400, std::nullopt),
         true},
        {"expired_grant", DesktopAuthCommandError::make("expired_grant", "Expired."), true},
        {"500", DesktopAuthCommandError::http("server_error", "", 500, std::nullopt), false},
        {"network", DesktopAuthCommandError::make("network_unavailable", "Down."), false},
        {"403 forbidden", DesktopAuthCommandError::http("forbidden", "", 403, std::nullopt), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop_auth::desktop_auth_error_invalidates_session(c.error), c.invalidates)
            << c.name;
}

TEST(AccountChange, NativeSessionResults) {
    const auto unauthorized = DesktopAuthCommandError::http("invalid_token", "", 401, std::nullopt);
    const auto down = DesktopAuthCommandError::http("server_error", "", 500, std::nullopt);
    struct Case {
        const char* name;
        std::optional<DesktopAuthCommandError> error;  // none: a success
        bool stored;
        bool flag_before;
        bool flag_after;
        bool raised;
    };
    // The flag falls and the epoch rises only when the error invalidates the session, no session
    // is stored and the flag was set. If one is still stored, a 401 changes nothing; if the flag
    // is already clear, the sign-out has been dealt with and a second raise would be wrong.
    const Case cases[] = {
        {"success sets the flag", std::nullopt, true, false, true, false},
        {"success keeps it set", std::nullopt, false, true, true, false},
        {"500 changes nothing", down, false, true, true, false},
        {"401 while a session is stored", unauthorized, true, true, true, false},
        {"401 without a session", unauthorized, false, true, false, true},
        {"401 without a session, flag already clear", unauthorized, false, false, false, false},
        {"expired_grant without a session",
         DesktopAuthCommandError::make("expired_grant", "The desktop session has expired."), false,
         true, false, true},
    };
    auto app = shown_overlay_app();
    for (const auto& c : cases) {
        // A new harness for each row, so a session stored for one is not found by the next.
        testing::DesktopClientHarness h;
        if (c.stored) h.store_session();
        config::NATIVE_SESSION_AUTHORIZED().store(c.flag_before);
        // Read again for each row, because the rows that raise the epoch move it for those after
        // them.
        const std::uint64_t epoch = dictation_state::auth_epoch();
        record_native_session_result(*app, c.error ? &*c.error : nullptr, testing::kServerId);
        EXPECT_EQ(config::NATIVE_SESSION_AUTHORIZED().load(), c.flag_after) << c.name;
        EXPECT_EQ(dictation_state::auth_epoch(), epoch + (c.raised ? 1 : 0)) << c.name;
    }
}

}  // namespace
}  // namespace quendle::macos
