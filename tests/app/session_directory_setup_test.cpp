#include <gtest/gtest.h>

#include <cstdlib>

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

TEST(SetupHook, NoDataDirectoryEndsTheHook) {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    desktop_auth::ClientState state;
    desktop_auth::ScopedClientState installed(state);
    shell::headless::HeadlessApp app(application_hooks());
    auto started = app.start();
    ::setenv("HOME", home.c_str(), 1);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "failed to resolve app data directory (no home directory)");
    EXPECT_FALSE(desktop_auth::session_directory().ok());
    app.quit();
}

}  // namespace
}  // namespace quendle::app
