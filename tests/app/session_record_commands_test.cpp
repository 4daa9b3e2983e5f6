/*
 * Sends the read, write and delete commands for stored session records through a headless shell,
 * so that each call passes through the command table with a window label. A call is judged by its
 * reply, the auth epoch, the native-session flag and the files on disk. `SessionRecords` gives
 * each test its own profiles, client state and data directory. The epoch and the flag live outside
 * it, so tests compare the epoch with a value read just before the call and set the flag
 * themselves where its starting value matters.
 */
#include "app/session_record_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/lifecycle.h"
#include "config/app_config.h"
#include "config/native_session.h"
#include "desktop_auth/client_state.h"
#include "dictation_state/auth_epoch.h"
#include "shell/headless/headless_app.h"
#include "support/temp_dir.h"

namespace quendle::app {

using commands::CommandTable;

namespace {

using desktop_auth::DesktopAuthMode;
using shell::headless::CallOutcome;

const Json kRecord = {
    {"access_token", "token-0123"}, {"session_id", "s1"}, {"expires_at", nullptr}};
// Differs from `kRecord` in the token alone, so a read shows which of the two writes is stored.
const Json kNewer = {{"access_token", "token-4567"}, {"session_id", "s1"}, {"expires_at", nullptr}};

// The session record commands behind a headless shell with both windows, over
// a profile table that holds `profiles` and a data directory of their own.
class SessionRecords {
  public:
    // The data directory variable and the command table are in place before the shell starts. The
    // hooks carry nothing but `dispatch`, so none of the application's set-up steps run and the
    // overlay has to be created by hand.
    explicit SessionRecords(std::vector<desktop_auth::DesktopServerProfile> profiles)
        : state_(options(std::move(profiles))), installed_(state_) {
        ::setenv("XDG_DATA_HOME", xdg_.path().c_str(), 1);
        register_session_record_commands(table_);
        shell::Hooks hooks;
        // Holds `this`, so the object must stay at its address while the shell lives.
        hooks.dispatch = [this](shell::App& a, shell::CommandCall& call) {
            return table_.dispatch(a, call);
        };
        app_ = std::make_unique<shell::headless::HeadlessApp>(hooks);
        EXPECT_TRUE(app_->start(config::main_window_config()).ok());
        EXPECT_TRUE(app_->create_window(overlay_window_config()).ok());
    }
    // This body runs before any member is destroyed: the variable goes first, then the shell, and
    // the temporary directory last.
    ~SessionRecords() { ::unsetenv("XDG_DATA_HOME"); }

    CallOutcome call(const std::string& command, Json args, const std::string& label = "main") {
        return app_->call(label, command, std::move(args));
    }
    std::string data(const std::string& name) const {
        return (xdg_.path() / "com.quendle.desktop" / name).string();
    }
    // "dictation-state" events the main window received so far.
    std::size_t state_events() {
        std::size_t n = 0;
        for (const auto& [event, payload] : app_->received_events("main"))
            n += event == "dictation-state";
        return n;
    }

  private:
    // Static because the initializer list calls it before the members it feeds exist.
    static desktop_auth::ClientStateOptions options(
        std::vector<desktop_auth::DesktopServerProfile> profiles) {
        desktop_auth::ClientStateOptions o;
        o.profiles = std::move(profiles);
        return o;
    }

    // The order of these members matters. `installed_` refers to `state_`, and `app_` stands last
    // so that it is destroyed first, while the table its dispatch hook uses is still there.
    testing::TempDir xdg_;
    desktop_auth::ClientState state_;
    desktop_auth::ScopedClientState installed_;
    CommandTable table_;
    std::unique_ptr<shell::headless::HeadlessApp> app_;
};

// Both profiles share one address and differ in mode. "quendle", the id that `args` sends by
// default, is the legacy one, which permits record writes and deletes.
std::vector<desktop_auth::DesktopServerProfile> legacy_table() {
    return {{"tamselflow", "https://api.quendle.com", DesktopAuthMode::website_pkce},
            {"quendle", "https://api.quendle.com", DesktopAuthMode::legacy}};
}

// Entries in `extra` replace the defaults, which is how the case with server id "other" gets its
// value.
Json args(Json extra) {
    Json out = {{"serverId", "quendle"}, {"localDebug", false}};
    for (auto& [k, v] : extra.items()) out[k] = v;
    return out;
}

TEST(SessionRecordCommands, WritesDeletesAndTheEpoch) {
    struct Step {
        const char* name;
        const char* command;
        Json args;
        bool ok;
        Json reply;
        // True means raised by exactly one, false means untouched.
        bool epoch_raised;
        bool authorized;  // the native-session flag afterwards
    };
    // The steps form one sequence, each working on the record the previous one left, so they
    // cannot be reordered. A plain write raises the epoch; a refresh write does so only when no
    // record was there. A token mismatch is no error: the call succeeds with the reply false. With
    // token-0123 stored, expecting token-9999 changes nothing, while expecting token-0123 stores
    // token-4567. After that token-0123 is stale for the delete and token-4567 removes the record.
    // A delete without a token raises the epoch even when nothing is stored.
    const Step steps[] = {
        {"nothing stored", "session_record_read", args({}), true, nullptr, false, false},
        {"refresh write with no record before", "session_record_write",
         args({{"session", kRecord}, {"refresh", true}}), true, true, true, true},
        {"read back", "session_record_read", args({}), true, kRecord, false, true},
        {"refresh write over a record", "session_record_write",
         args({{"session", kRecord}, {"refresh", true}}), true, true, false, true},
        {"plain write over a record", "session_record_write", args({{"session", kRecord}}), true,
         true, true, true},
        {"expected token that is not stored", "session_record_write",
         args({{"session", kNewer}, {"expectedAccessToken", "token-9999"}}), true, false, false,
         true},
        {"expected token that is stored", "session_record_write",
         args({{"session", kNewer}, {"expectedAccessToken", "token-0123"}}), true, true, false,
         true},
        {"the replacement is stored", "session_record_read", args({}), true, kNewer, false, true},
        {"delete with a stale token", "session_record_delete",
         args({{"expectedAccessToken", "token-0123"}}), true, false, false, true},
        {"delete with the stored token", "session_record_delete",
         args({{"expectedAccessToken", "token-4567"}}), true, true, true, false},
        {"delete of an absent record", "session_record_delete", args({}), true, true, true, false},
        {"invalid record", "session_record_write",
         args({{"session", {{"access_token", "has space"}}}}), false,
         "session token must be non-empty, bounded, and contain no whitespace", false, false},
        {"server id not accepted", "session_record_read", args({{"serverId", "other"}}), false,
         "unsupported session server namespace", false, false},
    };
    SessionRecords h(legacy_table());
    for (const auto& s : steps) {
        const std::uint64_t epoch = dictation_state::auth_epoch();
        const std::size_t announced = h.state_events();
        CallOutcome out = h.call(s.command, s.args);
        // Fatal, since the remaining checks read an answer.
        ASSERT_TRUE(out.answered) << s.name;
        EXPECT_EQ(out.ok, s.ok) << s.name;
        // `value` carries the error text when the call fails, so one column serves both outcomes.
        EXPECT_EQ(out.value, s.reply) << s.name;
        EXPECT_EQ(dictation_state::auth_epoch(), epoch + (s.epoch_raised ? 1 : 0)) << s.name;
        EXPECT_EQ(h.state_events(), announced + (s.epoch_raised ? 1 : 0))
            << s.name << ": every raise is announced";
        EXPECT_EQ(config::NATIVE_SESSION_AUTHORIZED().load(), s.authorized) << s.name;
    }
}

TEST(SessionRecordCommands, ThePlainTokenOfAnEarlierVersionIsTakenOver) {
    SessionRecords h(legacy_table());
    // The directory has to exist before the token file can be created in it.
    std::filesystem::create_directories(h.data("."));
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // read.
    std::ofstream(h.data("account-session.token")) << "token-0123\n";
    CallOutcome out = h.call("session_record_read", args({}));
    EXPECT_EQ(
        out.value,
        (Json{{"access_token", "token-0123"}, {"session_id", nullptr}, {"expires_at", nullptr}}));
    // The read also migrates: the plain file is gone and an encrypted record stands in its place.
    // The trailing newline did not become part of the token, and the fields the old file never
    // held are null.
    EXPECT_FALSE(std::filesystem::exists(h.data("account-session.token")));
    EXPECT_TRUE(std::filesystem::exists(h.data("credentials/release.quendle.enc")));
}

TEST(SessionRecordCommands, AFailedStoreReadLeavesTheFlag) {
    SessionRecords h(legacy_table());
    std::filesystem::create_directories(h.data("elsewhere"));
    // The link points to a directory that exists, so the refusal comes from the link itself and
    // not from a missing target.
    std::filesystem::create_directory_symlink(h.data("elsewhere"), h.data("credentials"));
    // Both values are tried, because a read that forced the flag one way would still pass with the
    // matching value. This differs from a successful read that finds nothing, which clears the
    // flag.
    for (bool flag : {true, false}) {
        config::NATIVE_SESSION_AUTHORIZED().store(flag);
        CallOutcome out = h.call("session_record_read", args({}));
        EXPECT_FALSE(out.ok) << flag;
        EXPECT_EQ(out.value, "session storage does not accept symbolic links") << flag;
        EXPECT_EQ(config::NATIVE_SESSION_AUTHORIZED().load(), flag);
    }
}

TEST(SessionRecordCommands, ShippedTableHasNoLegacyRecords) {
    struct Case {
        const char* name;
        const char* command;
        Json args;
        bool ok;
        Json reply;
    };
    // With the built-in profiles a read finds nothing but succeeds. Unconditional writes and
    // deletes are errors, whereas those with an expected token merely answer false, as no stored
    // token can match.
    const Case cases[] = {
        {"read", "session_record_read", args({}), true, nullptr},
        {"write", "session_record_write", args({{"session", kRecord}}), false,
         "legacy session writes are disabled for this server profile"},
        {"delete", "session_record_delete", args({}), false,
         "legacy session deletes are disabled for this server profile"},
        {"write with a token", "session_record_write",
         args({{"session", kRecord}, {"expectedAccessToken", "token-0123"}}), true, false},
        {"delete with a token", "session_record_delete",
         args({{"expectedAccessToken", "token-0123"}}), true, false},
    };
    SessionRecords h(desktop_auth::built_in_profiles());
    for (const auto& c : cases) {
        // Set before each case so that a read has something to clear.
        config::NATIVE_SESSION_AUTHORIZED().store(true);
        const std::uint64_t epoch = dictation_state::auth_epoch();
        CallOutcome out = h.call(c.command, c.args);
        EXPECT_EQ(out.ok, c.ok) << c.name;
        EXPECT_EQ(out.value, c.reply) << c.name;
        EXPECT_EQ(dictation_state::auth_epoch(), epoch) << c.name;
        if (std::string(c.command) == "session_record_read") {
            EXPECT_FALSE(config::NATIVE_SESSION_AUTHORIZED().load()) << c.name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(h.data("credentials"))) << "nothing written";
}

TEST(SessionRecordCommands, CallerAndArguments) {
    SessionRecords h(legacy_table());
    for (const char* command :
         {"session_record_read", "session_record_write", "session_record_delete"}) {
        // The arguments are complete and valid for a write, so the window label is the only ground
        // for refusal.
        CallOutcome out = h.call(command, args({{"session", kRecord}}), "overlay");
        EXPECT_FALSE(out.ok) << command;
        EXPECT_EQ(out.value, "session credentials are available only to the main window")
            << command;
    }
    EXPECT_FALSE(std::filesystem::exists(h.data("credentials"))) << "the overlay touched nothing";

    CallOutcome missing = h.call("session_record_write", Json{{"serverId", "quendle"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.value.get<std::string>().find("session"), std::string::npos) << missing.value;
    // Here `session` is present but lacks its token, so the error comes from decoding the record.
    // Only part of the message is compared, leaving the surrounding text free to change.
    CallOutcome bad = h.call("session_record_write", args({{"session", {{"session_id", "s"}}}}));
    EXPECT_NE(bad.value.get<std::string>().find("missing field `access_token`"), std::string::npos)
        << bad.value;
}

}  // namespace
}  // namespace quendle::app
