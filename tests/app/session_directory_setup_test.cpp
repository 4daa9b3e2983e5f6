/*
 * Starts the shell with the real set-up hook over a temporary data home and checks what the hook
 * leaves behind: the session store's directory, a running analytics service, or a failed start
 * when no directory can be resolved. Each test installs its own client state before starting,
 * because the hook hands the directory to the installed state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "analytics/service/service.h"
#include "app/lifecycle.h"
#include "desktop_auth/client_state.h"
#include "shell/headless/headless_app.h"
#include "support/temp_dir.h"

namespace quendle::app {
namespace {

TEST(SetupHook, GivesTheDataDirectoryToTheSessionStore) {
    testing::TempDir xdg;
    ::setenv("XDG_DATA_HOME", xdg.path().c_str(), 1);
    desktop_auth::ClientState state;
    desktop_auth::ScopedClientState installed(state);
    shell::headless::HeadlessApp app(application_hooks());
    ASSERT_TRUE(app.start().ok());
    EXPECT_EQ(desktop_auth::session_directory().value(), xdg.file("com.quendle.desktop"));
    app.quit();
    ::unsetenv("XDG_DATA_HOME");
}

TEST(SetupHook, StartsAnalyticsInTheDataDirectoryWithoutSettings) {
    testing::TempDir xdg;
    ::setenv("XDG_DATA_HOME", xdg.path().c_str(), 1);
    desktop_auth::ClientState state;
    desktop_auth::ScopedClientState installed(state);
    shell::headless::HeadlessApp app(application_hooks());
    ASSERT_TRUE(app.start().ok());
    // The service comes up in the background; the hook does not wait for it.
    std::shared_ptr<analytics::service::AnalyticsService> service;
    // Polls for up to 1000 rounds of 5 ms, about five seconds, and stops at the first non-null
    // service.
    for (int i = 0; i < 1000 && !service; ++i) {
        service = analytics::service::global();
        if (!service) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(service);
    EXPECT_FALSE(service->config()) << "a build without analytics settings";
    EXPECT_TRUE(service->enabled());
    const auto dir = xdg.path() / "com.quendle.desktop" / "analytics";
    // The mask drops the set-id and sticky bits; what remains must be 0700, with no access for
    // group or others.
    EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    app.quit();  // the exit flush returns at once without settings
    EXPECT_FALSE(std::filesystem::exists(dir / "events.json")) << "nothing written at start";
    ::unsetenv("XDG_DATA_HOME");
}

TEST(SetupHook, NoDataDirectoryEndsTheHook) {
    // Copied into a string because the pointer from getenv may not survive the unsetenv below.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    desktop_auth::ClientState state;
    desktop_auth::ScopedClientState installed(state);
    shell::headless::HeadlessApp app(application_hooks());
    auto started = app.start();
    ::setenv("HOME", home.c_str(), 1);
    // HOME is already back by now, since a fatal failure here leaves the test at once.
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "failed to resolve app data directory (no home directory)");
    EXPECT_FALSE(desktop_auth::session_directory().ok());
    app.quit();
}

}  // namespace
}  // namespace quendle::app
