/*
 * Checks which credential a captured owner is given, and what a rejected credential does to the
 * auth epoch. CredentialWorld offers a website profile and a legacy one and starts a headless app
 * on its own data directory; website sessions come from the client harness, legacy tokens from a
 * session record. The epoch is shared by the whole process, so the tests read it first and compare
 * against that value instead of a fixed number.
 */
#include "macos/session/owner_credentials.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "config/app_config.h"
#include "config/native_session.h"
#include "desktop_auth/legacy_session.h"
#include "dictation_state/auth_epoch.h"
#include "shell/headless/headless_app.h"
#include "support/debug_lines.h"
#include "support/desktop_client_harness.h"
#include "support/temp_dir.h"

namespace quendle::macos {
namespace {

using quendle::testing::debug_lines;

using desktop_auth::DesktopAuthMode;
using dictation_state::CapturedOwner;

constexpr char kLegacy[] = "quendle";

// A website profile and a legacy one, a headless shell and private data.
struct CredentialWorld {
    // Members are built before this body runs, so the variable already points at the TempDir when
    // the app is started.
    CredentialWorld() {
        ::setenv("XDG_DATA_HOME", xdg.path().c_str(), 1);
        (void)app.start(config::main_window_config());
    }
    ~CredentialWorld() { ::unsetenv("XDG_DATA_HOME"); }

    // ASSERT_TRUE returns from this helper only; the calling test goes on after a failed write,
    // with the failure recorded.
    void store_legacy(const std::string& token) {
        ASSERT_TRUE(
            desktop_auth::write_session_record(app, kLegacy, {token, "s1", std::nullopt}, false));
    }
    // The epoch is read at the time of the call, so an owner taken before a bump keeps the older
    // epoch.
    CapturedOwner legacy_owner() const {
        return {"legacy-scope", kLegacy, dictation_state::auth_epoch()};
    }

    static std::vector<desktop_auth::DesktopServerProfile> profiles() {
        return {
            {quendle::testing::kServerId, "https://api.quendle.com", DesktopAuthMode::website_pkce},
            {kLegacy, "https://api.quendle.com", DesktopAuthMode::legacy}};
    }

    // Declared first and so destroyed last: the directory outlives the client and the app.
    quendle::testing::TempDir xdg;
    quendle::testing::DesktopClientHarness client{profiles()};
    shell::headless::HeadlessApp app{shell::Hooks{}};
};

TEST(OwnerCredentials, WhatEachProfileGives) {
    CredentialWorld w;
    const std::uint64_t epoch = dictation_state::auth_epoch();
    // No stored session has this scope, so the same owner serves for "nobody signed in" and for
    // "somebody else signed in".
    const CapturedOwner someone{"scope-x", quendle::testing::kServerId, epoch};
    auto signed_out = native_credentials(w.app, someone);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), dictation_state::Coded("unauthorized"));

    // From here a website session exists, and the same request changes from unauthorized to
    // account_changed.
    const auto session = w.client.store_session();
    auto other = native_credentials(w.app, someone);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), dictation_state::Coded("account_changed"));

    auto same =
        native_credentials(w.app, {session.local_scope_id, quendle::testing::kServerId, epoch});
    ASSERT_TRUE(same);
    // A website profile yields the session id and no token; the legacy profile below yields the
    // token and no session id, although its record holds "s1".
    EXPECT_EQ(same.value(), (NativeCredentials{std::nullopt, session.session_id}));

    auto no_record = native_credentials(w.app, w.legacy_owner());
    ASSERT_FALSE(no_record);
    EXPECT_EQ(no_record.error(), dictation_state::Coded("unauthorized"));
    w.store_legacy("token-1");
    auto record = native_credentials(w.app, w.legacy_owner());
    ASSERT_TRUE(record);
    EXPECT_EQ(record.value(), (NativeCredentials{"token-1", std::nullopt}));
}

TEST(OwnerCredentials, ALegacyRejectionMovesTheEpochOnlyForTheStoredToken) {
    CredentialWorld w;
    w.store_legacy("token-2");
    // Set to true so that the false seen below can only come from the rejection.
    config::NATIVE_SESSION_AUTHORIZED().store(true);
    const CapturedOwner owner = w.legacy_owner();
    const std::uint64_t epoch = owner.auth_epoch;

    // The record holds token-2, so a late rejection of token-1 says nothing about the current
    // sign-in and must leave the epoch alone.
    std::string log = debug_lines([&] { reject_credential(w.app, owner, "token-1"); });
    EXPECT_EQ(dictation_state::auth_epoch(), epoch) << "the page refreshed the token meanwhile";
    EXPECT_NE(
        log.find("native session: ignored a rejection of a refreshed token or an older epoch"),
        std::string::npos)
        << log;

    reject_credential(w.app, owner, "token-2");
    EXPECT_EQ(dictation_state::auth_epoch(), epoch + 1);
    EXPECT_FALSE(config::NATIVE_SESSION_AUTHORIZED().load());
    // The token still matches, but the owner's epoch is now one behind: with a start at 5 the
    // first rejection moved it to 6, and this one still names 5.
    log = debug_lines([&] { reject_credential(w.app, owner, "token-2"); });
    EXPECT_EQ(dictation_state::auth_epoch(), epoch + 1);
    EXPECT_NE(
        log.find("native session: ignored a rejection of a refreshed token or an older epoch"),
        std::string::npos)
        << "the second finds an older epoch: " << log;
    // Three rejections were reported and one took effect, so the page must be told once.
    std::size_t notices = 0;
    for (const auto& [event, payload] : w.app.received_events("main"))
        notices += event == "native-session-unauthorized";
    EXPECT_EQ(notices, 1u);
}

TEST(OwnerCredentials, AWebsiteRejectionOfAnOlderEpochIsIgnored) {
    CredentialWorld w;
    // Bumping first puts the process past the epoch that the rejection below names.
    const std::uint64_t epoch = dictation_state::bump_auth_epoch();
    const std::string log = debug_lines([&] {
        reject_credential(w.app, {"scope", quendle::testing::kServerId, epoch - 1}, std::nullopt);
    });
    EXPECT_EQ(dictation_state::auth_epoch(), epoch);
    EXPECT_NE(log.find("native session: ignored a rejection from an older auth epoch"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace quendle::macos
