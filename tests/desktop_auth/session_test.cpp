/*
 * Checks how a desktop session is built from a token reply, turned into JSON, read back and
 * changed on disk. The record tests work on values alone, except that building a session from a
 * reply takes the time from the installed client state. The store tests run inside a harness that
 * supplies the data directory, since the functions under test take no directory argument. Changes
 * to a stored session are guarded by its refresh token: a caller names the token it last saw, and
 * a different stored token means that the session has been renewed meanwhile.
 */
#include "desktop_auth/session.h"

#include <gtest/gtest.h>

#include <future>

#include "session_store/website.h"
#include "support/desktop_client_harness.h"
#include "support/file_lock_probe.h"

namespace quendle::desktop_auth {
namespace {

using testing::kServerId;

// The upper-case device id lets a test see it being normalised, and the refresh lifetime is left
// unset so that its default applies. Everything else is valid, so a test that spoils one field
// fails for that field alone.
DesktopTokenResponse token_reply() {
    DesktopTokenResponse r;
    r.access_token = "access-0123456789abcdef";
    r.refresh_token = "refresh-0123456789abcdef";
    r.expires_in_seconds = 3600;
    r.account = {"a1", "scope-1", "e@example.com", std::nullopt, std::nullopt, "t"};
    r.device_id = "0F3E1F7C-3A59-4BB6-8D2B-8F0E0F7A2F10";
    return r;
}

TEST(StoredSessionRecord, KeysInOrderAndOptionalIds) {
    // Only three fields are set; the version, the mode and the zero expiries in the expected text
    // come from the struct's own defaults.
    StoredDesktopSessionV2 s;
    s.server_id = "tamselflow";
    s.access_token = "a";
    s.refresh_token = "r";
    // Comparing the dumped text rather than JSON values also pins the order of the keys.
    EXPECT_EQ(
        dump_json(stored_session_to_json(s)),
        R"({"version":2,"server_id":"tamselflow","auth_mode":"website_pkce","access_token":"a",)"
        R"("refresh_token":"r","access_expires_at_ms":0,"refresh_expires_at_ms":0,"account_id":"",)"
        R"("local_scope_id":"","device_id":"","session_id":"","server_device_id":""})");

    // These two keys may be absent, and a missing session id reads as empty. The keys in the loop
    // below are required: dropping any one of them rejects the whole record.
    auto without_ids = stored_session_to_json(s);
    without_ids.erase("session_id");
    without_ids.erase("server_device_id");
    auto read = read_stored_session(without_ids);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->session_id, "");

    for (const char* key : {"version", "server_id", "auth_mode", "access_token", "refresh_token",
                            "access_expires_at_ms", "refresh_expires_at_ms", "account_id",
                            "local_scope_id", "device_id"}) {
        auto missing = stored_session_to_json(s);
        missing.erase(key);
        EXPECT_FALSE(read_stored_session(missing).has_value()) << key;
    }
    auto bad_mode = stored_session_to_json(s);
    bad_mode["auth_mode"] = "website";
    EXPECT_FALSE(read_stored_session(bad_mode).has_value());
}

TEST(StoredSessionRecord, TokenValidation) {
    struct Case {
        const char* name;
        std::string token;
        bool ok;
    };
    // The length limits are inclusive, 16 to 8,192 bytes. The last three tokens are 17, 18 and 17
    // bytes long, so it is their content that is refused. The non-breaking space literal is split
    // because a hex escape takes in all hex digits that follow it, and would swallow abcdef.
    const Case cases[] = {
        {"15 bytes", std::string(15, 't'), false},
        {"16 bytes", std::string(16, 't'), true},
        {"8,192 bytes", std::string(8192, 't'), true},
        {"8,193 bytes", std::string(8193, 't'), false},
        {"a space", "0123456789 abcdef", false},
        {"a non-breaking space",
         "0123456789\xc2\xa0"
         "abcdef",
         false},
        {"a line feed", "0123456789abcdef\n", false},
    };
    for (const auto& c : cases) {
        auto out = validate_token(c.token, "access token");
        EXPECT_EQ(out.ok(), c.ok) << c.name;
        if (!out) {
            EXPECT_EQ(out.error().message(), "The stored access token is invalid.") << c.name;
        }
    }
}

TEST(StoredSessionRecord, FromTokenReply) {
    VirtualClock clock(1'000'000);
    ClientStateOptions options;
    // The options hold just an address, so the clock is declared first and outlives the state that
    // uses it.
    options.clock = &clock;
    ClientState state(std::move(options));
    ScopedClientState installed(state);

    auto s = session_from_token_response("tamselflow", "dev", "sid", token_reply());
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.value().server_device_id, "0f3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10");
    // 3,600 seconds become 3,600,000 ms on top of the clock's 1,000,000. The reply set no refresh
    // lifetime, so the next line shows the default of 2,592,000 seconds, which is 30 days.
    EXPECT_EQ(s.value().access_expires_at_ms, 1'000'000u + 3'600'000u);
    EXPECT_EQ(s.value().refresh_expires_at_ms, 1'000'000u + 2'592'000'000u);
    EXPECT_EQ(s.value().local_scope_id, "scope-1");
    EXPECT_EQ(s.value().session_id, "sid");

    struct Case {
        const char* name;
        std::function<void(DesktopTokenResponse&)> change;
        const char* message;
    };
    // The two overflow cases fail at different steps. UINT64_MAX seconds already overflow when
    // multiplied by 1,000. UINT64_MAX / 1000 seconds survive that and end 615 below the maximum,
    // so it is adding the clock's 1,000,000 ms that overflows.
    const Case cases[] = {
        {"short access token", [](auto& r) { r.access_token = "short"; },
         "The stored access token is invalid."},
        {"refresh token with a space",
         [](auto& r) { r.refresh_token = "refresh 0123456789abcdef"; },
         "The stored refresh token is invalid."},
        {"device id not a UUID", [](auto& r) { r.device_id = "device"; },
         "The desktop device id is invalid."},
        {"zero lifetime", [](auto& r) { r.expires_in_seconds = 0; },
         "The desktop token expiry is invalid."},
        {"zero refresh lifetime", [](auto& r) { r.refresh_expires_in_seconds = 0; },
         "The desktop token expiry is invalid."},
        {"access expiry overflows", [](auto& r) { r.expires_in_seconds = UINT64_MAX; },
         "The access expiry is invalid."},
        {"refresh expiry overflows",
         [](auto& r) { r.refresh_expires_in_seconds = UINT64_MAX / 1000; },
         "The refresh expiry is invalid."},
    };
    for (const auto& c : cases) {
        // A fresh reply per case keeps one case's damage out of the next.
        auto reply = token_reply();
        c.change(reply);
        auto out = session_from_token_response("tamselflow", "dev", "sid", reply);
        ASSERT_FALSE(out.ok()) << c.name;
        EXPECT_EQ(out.error().message(), c.message) << c.name;
    }
}

TEST(StoredSessionRecord, DeviceIdInEveryUuidFormIsKeptLowerCaseHyphenated) {
    ClientState state;
    ScopedClientState installed(state);
    // Upper case, bare digits, braces and the URN prefix all name the same UUID. Storing a single
    // spelling lets ids be compared as plain strings.
    for (const char* form :
         {"0F3E1F7C-3A59-4BB6-8D2B-8F0E0F7A2F10", "0f3e1f7c3a594bb68d2b8f0e0f7a2f10",
          "{0f3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10}",
          "urn:uuid:0f3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10"}) {
        auto reply = token_reply();
        reply.device_id = form;
        auto s = session_from_token_response("tamselflow", "dev", "sid", reply);
        ASSERT_TRUE(s.ok()) << form;
        EXPECT_EQ(s.value().server_device_id, "0f3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10") << form;
    }
}

TEST(StoredSession, ReadChecksTheRecordAgainstTheServer) {
    testing::DesktopClientHarness h;
    auto s = h.store_session();
    EXPECT_TRUE(has_session(kServerId));
    EXPECT_EQ(h.stored(), s);

    struct Case {
        const char* name;
        std::function<void(StoredDesktopSessionV2&)> change;
    };
    const Case cases[] = {
        {"version 1", [](auto& r) { r.version = 1; }},
        {"another server", [](auto& r) { r.server_id = "quendle"; }},
        {"empty account", [](auto& r) { r.account_id.clear(); }},
    };
    for (const auto& c : cases) {
        auto bad = s;
        c.change(bad);
        // Written through the store directly, because write_session refuses such a record, as the
        // end of this test shows.
        ASSERT_TRUE(session_store::write_website(h.data_dir.path(), kServerId, true, bad).ok())
            << c.name;
        auto out = read_session(kServerId);
        ASSERT_FALSE(out.ok()) << c.name;
        EXPECT_EQ(out.error().message(), "The stored desktop session is invalid.") << c.name;
        // A record that fails its checks counts as no session here, while read_session reports an
        // error for it.
        EXPECT_FALSE(has_session(kServerId)) << c.name;
    }
    auto bad = s;
    bad.version = 1;
    EXPECT_EQ(write_session(bad).error().code(), "invalid_session") << "nothing invalid is written";
}

TEST(StoredSession, StoreFailuresAndMissingDirectory) {
    testing::DesktopClientHarness h;
    h.store_session();
    // The credentials directory is swapped for a symbolic link. The read has to report a storage
    // failure; answering that no session exists would make a broken store look like a signed-out
    // user.
    std::filesystem::remove_all(h.data_dir.file("credentials"));
    std::filesystem::create_symlink(h.data_dir.path(), h.data_dir.file("credentials"));
    auto out = read_session(kServerId);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code(), "storage_unavailable");
    EXPECT_EQ(out.error().message(), "The encrypted local session could not be accessed.");

    // A second client state with default options takes over from the harness's one, so no session
    // directory is available. The unknown server is still reported as an unsupported profile,
    // which shows that the server id is checked before the directory.
    ClientState fresh;
    ScopedClientState installed(fresh);
    EXPECT_EQ(read_session(kServerId).error().message(),
              "The local session directory is unavailable.");
    EXPECT_EQ(read_session("quendle").error().code(), "unsupported_profile");
}

TEST(StoredSession, CompareAndActKeepsTheNewerSession) {
    testing::DesktopClientHarness h;
    auto s = h.store_session();
    auto newer = s;
    newer.refresh_token = "newer-refresh-token-0123";

    // The refresh token is the comparison key. A stale one is not an error: the caller gets the
    // stored session back and can go on with it.
    EXPECT_EQ(replace_session_if_current(kServerId, "stale-refresh-token-01", newer).value(), s)
        << "not current: the stored record wins";
    EXPECT_EQ(replace_session_if_current(kServerId, s.refresh_token, newer).value(), newer);
    // This token was current until the replacement above, so the delete declines with false and
    // leaves the newer session in place.
    EXPECT_FALSE(delete_session_if_current(kServerId, s.refresh_token).value());
    EXPECT_EQ(h.stored(), newer);

    auto ending = Error::make("expired_grant", "The desktop session has expired.");
    EXPECT_EQ(terminal_or_newer_session(kServerId, s.refresh_token, ending).value(), newer)
        << "a newer session stored meanwhile is the answer";
    // Now the token matches the stored one, so the session really is over: it is deleted and the
    // given error comes back unchanged.
    EXPECT_EQ(terminal_or_newer_session(kServerId, newer.refresh_token, ending).error(), ending);
    EXPECT_FALSE(h.stored().has_value());
    EXPECT_EQ(replace_session_if_current(kServerId, newer.refresh_token, newer).error().code(),
              "invalid_token")
        << "a deleted session is never revived";
}

TEST(StoredSession, CompareAndActHoldsTheMutationLockWhileItReadsAndWrites) {
    struct Case {
        const char* name;
        std::function<bool(const StoredDesktopSessionV2&)> act;  // true: done as expected
    };
    const Case cases[] = {
        {"delete if current",
         [](const auto& s) {
             auto deleted = delete_session_if_current(kServerId, s.refresh_token);
             return deleted.ok() && deleted.value();
         }},
        {"replace if current",
         [](const auto& s) {
             auto next = s;
             next.refresh_token = "next-refresh-token-0123";
             auto stored = replace_session_if_current(kServerId, s.refresh_token, next);
             return stored.ok() && stored.value() == next;
         }},
    };
    for (const auto& c : cases) {
        // Each case needs its own stored session, as the first one deletes it.
        testing::DesktopClientHarness h;
        auto s = h.store_session();
        // With the store busy, the compare-and-act stops inside its read.
        testing::HeldFileLock store_busy(h.data_dir.file("credentials/store.lock"));
        ASSERT_TRUE(store_busy.held()) << c.name;
        // The action needs its own thread because it blocks on the store lock held here. The
        // lambda borrows the case and the session, which stay alive until get() below has waited
        // for it.
        auto acting = std::async(std::launch::async, [&] { return c.act(s); });
        // No ASSERT until the store is free again: the caller would wait forever.
        EXPECT_TRUE(testing::wait_for_file_lock_waiter(store_busy.path())) << c.name;
        // The action is now stuck in its store access, so a failed try_lock shows that it took the
        // mutation lock before reading. Were the lock taken just for the write, another session
        // could slip in between the comparison and the change. A lock won here is given back at
        // once so that the action can still finish.
        const bool mutation_free = h.state.session_mutation().try_lock();
        if (mutation_free) h.state.session_mutation().unlock();
        EXPECT_FALSE(mutation_free) << c.name;
        // Must come before get(), which would otherwise wait for an action that is itself waiting
        // for the store.
        store_busy.release();
        EXPECT_TRUE(acting.get()) << c.name;
    }
}

}  // namespace
}  // namespace quendle::desktop_auth
