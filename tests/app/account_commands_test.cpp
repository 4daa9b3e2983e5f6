#include "app/account_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>

#include "analytics/service/account_binding.h"
#include "app/lifecycle.h"
#include "common/encoding.h"
#include "config/app_config.h"
#include "config/native_session.h"
#include "desktop_auth/account.h"
#include "desktop_auth/device_id.h"
#include "desktop_auth/website_auth.h"
#include "dictation_state/auth_epoch.h"
#include "macos/session/account_change.h"
#include "shell/headless/headless_app.h"
#include "support/desktop_client_harness.h"

namespace quendle::app {

using commands::CommandTable;

namespace {

using shell::headless::CallOutcome;
using testing::kAccountPath;
using testing::kServerId;
using testing::kTokenPath;
using testing::query_value;
using testing::StandInResponse;

// The account commands over a fresh desktop client (stand-in service, data
// directory, virtual clock, recording browser), behind a headless shell with
// both windows whose second launches go through the application's own hook.
class AccountCommands {
  public:
    // Member h is already built when this body runs, so the commands are registered and the app
    // started over a client that exists.
    AccountCommands() {
        register_account_commands(table_);
        shell::Hooks hooks;
        hooks.dispatch = [this](shell::App& a, shell::CommandCall& call) {
            return table_.dispatch(a, call);
        };
        // Commands go to the local table, but a second launch takes the application's own path, so
        // the link tests exercise the real forwarding.
        hooks.on_second_instance = application_hooks().on_second_instance;
        app = std::make_unique<shell::headless::HeadlessApp>(hooks);
        EXPECT_TRUE(app->start(config::main_window_config()).ok());
        EXPECT_TRUE(app->create_window(overlay_window_config()).ok());
        // Both values outlive a single test in the process. Without this reset, a sign-in in one
        // test could make a later test see an authorized flag or a pending account it never
        // caused.
        config::NATIVE_SESSION_AUTHORIZED().store(false);
        analytics::service::sign_out();
    }

    CallOutcome call(const std::string& command, Json args = Json::object(),
                     const std::string& label = "main") {
        return app->call(label, command, std::move(args));
    }

    // What the main page hears of a link the system hands to a second launch.
    std::optional<std::string> deep_link_after_second_launch(const std::string& url) {
        // The link is the second element, after the program path, as in an ordinary argument list.
        app->second_launch({"/usr/bin/quendle", url});
        // Other events may have arrived too, so the whole list is searched for one with the right
        // name and exactly one payload item equal to the link.
        for (const auto& [event, payload] : app->received_events("main")) {
            if (event == "deep-link://new-url" && payload.size() == 1 && payload[0] == url)
                return payload[0].get<std::string>();
        }
        return std::nullopt;
    }

    // Begins a sign-in and returns its authorize URL.
    std::string begin() {
        // The check is not fatal: a reply object without authorizeUrl yields an empty string, and
        // the test goes on with it.
        CallOutcome begun =
            call("begin_website_auth", {{"serverId", kServerId}, {"authMethod", "google"}});
        EXPECT_TRUE(begun.ok) << begun.value;
        return begun.value.value("authorizeUrl", "");
    }

    // Declared first and so destroyed last, after the app and the table whose commands work on
    // this client.
    testing::DesktopClientHarness h;
    CommandTable table_;
    std::unique_ptr<shell::headless::HeadlessApp> app;  // last: stops first
};

// The lambda returns the optional by value, so callers hold a copy they can inspect after with()
// has ended.
std::optional<analytics::service::PendingAccount> pending_account() {
    return analytics::service::PENDING_ACCOUNT().with(
        [](const std::optional<analytics::service::PendingAccount>& e) { return e; });
}

// The callback of `issued` (a 302 target) with its state replaced by `url`'s.
std::string with_state_of(const std::string& issued, const std::string& url) {
    // Pairing the code of one attempt with the state of another makes the completion pick the
    // second attempt's verifier for the first attempt's code, which the service then refuses.
    return "quendle://auth/callback?code=" + query_value(issued, "code") +
           "&state=" + query_value(url, "state");
}

// Replies are compared as whole objects, so the keys without a value must be there as null. With a
// status of 400 the object carries 400; without one, status is null.
Json error_object(const std::string& code, const std::string& message,
                  std::optional<unsigned> status = std::nullopt) {
    return Json{{"code", code},
                {"message", message},
                {"retryAfterSeconds", nullptr},
                {"status", status ? Json(*status) : Json(nullptr)}};
}

// Follows one sign-in end to end, then checks each place it leaves a mark: the reply, the stored
// session, the epoch, the flag, the pending analytics account and the token request.
TEST(AccountCommandsTest, WebsiteSignInFromBrowserToSession) {
    AccountCommands t;
    // Set before the sign-in starts, so the callback link carries both values. They come back
    // below as the pending account's attribution.
    t.h.service.tokens().set_callback_extras({{"utm_source", "news"}, {"first_utm_source", "ads"}});
    const std::string url = t.begin();
    // Fatal, because the next line reads element 0.
    ASSERT_EQ(t.h.browser.opened().size(), 1u);
    EXPECT_EQ(t.h.browser.opened()[0].url, url) << "the browser was sent to the reply's page";

    auto target = t.h.visit(url);
    ASSERT_TRUE(target.has_value());
    auto link = t.deep_link_after_second_launch(*target);
    ASSERT_TRUE(link.has_value()) << "no deep-link://new-url for " << *target;

    // Read just before the completion, so the check for epoch + 1 counts this one account change
    // and nothing earlier.
    const std::uint64_t epoch = dictation_state::auth_epoch();
    CallOutcome done = t.call("complete_website_auth", {{"callbackUrl", *link}});
    ASSERT_TRUE(done.ok) << done.value;

    auto stored = t.h.stored();
    ASSERT_TRUE(stored.has_value());
    const std::string scope = desktop_auth::derived_local_scope_id(kServerId, "a1");
    // The helper's account is used just for its syncedAt. The new object is built in full before
    // the assignment replaces the old one, so reading account inside the expression is sound.
    Json account = testing::test_account("a1");
    account = Json{{"id", "a1"},
                   {"localScopeId", scope},
                   {"email", "a1@example.com"},
                   {"displayName", nullptr},
                   {"avatarUrl", nullptr},
                   {"syncedAt", account["syncedAt"]}};
    // Comparing the whole object also shows that no access or refresh token is handed to the page
    // here, only the account and the two expiry times.
    EXPECT_EQ(done.value, (Json{{"account", account},
                                {"accessExpiresAtMs", stored->access_expires_at_ms},
                                {"refreshExpiresAtMs", stored->refresh_expires_at_ms}}));
    EXPECT_EQ(stored->local_scope_id, scope);
    EXPECT_EQ(dictation_state::auth_epoch(), epoch + 1);
    EXPECT_TRUE(config::NATIVE_SESSION_AUTHORIZED().load());

    auto pending = pending_account();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->server_id, "tamselflow");
    EXPECT_EQ(pending->account_id, "a1");
    EXPECT_EQ(pending->scope, scope);
    EXPECT_EQ(pending->email, "a1@example.com");
    // first_utm_source=ads lands under first and utm_source=news under latest, both with the key
    // utm_source.
    EXPECT_EQ(dump_json(pending->attribution),
              R"({"first":{"utm_source":"ads"},"latest":{"utm_source":"news"}})");
    // A completed sign-in carries an operation id; an account merely fetched with
    // get_desktop_account has none, as a later test checks.
    ASSERT_TRUE(pending->operation_id.has_value());
    EXPECT_TRUE(is_uuid(*pending->operation_id));

    auto grant = t.h.service.requests(kTokenPath);
    ASSERT_EQ(grant.size(), 1u);
    const std::string verifier = grant[0].json().value("codeVerifier", "");
    EXPECT_EQ(verifier.size(), 86u);
    // The authorize URL shows only the hash of the verifier. The verifier itself first appears in
    // the token request, where the service can hash it and compare.
    EXPECT_EQ(base64url_encode(sha256(verifier)), query_value(url, "codeChallenge"));
    // The exchange has already run, so this reads back the id it used, which the request's header
    // and install hint must match.
    const std::string device_id = desktop_auth::get_or_create_device_id().value();
    // Compared as text rather than parsed JSON, which fixes the key order and rules out extra
    // keys.
    EXPECT_EQ(grant[0].body,
              R"({"clientInstallHint":")" +
                  desktop_auth::client_install_hint(device_id, kServerId, true) + R"(","code":")" +
                  query_value(*link, "code") + R"(","codeVerifier":")" + verifier +
                  R"(","grantType":"authorization_code","redirectUri":"quendle://auth/callback"})");
    EXPECT_EQ(grant[0].header("x-tamsel-flow-device-id"), device_id);
}

// Begins from a stored session with the flag and the pending account cleared, so a failed
// completion that set either one, or touched the session, would show.
TEST(AccountCommandsTest, FailedCompletionsLeaveEpochFlagAndAnalyticsAlone) {
    AccountCommands t;
    // A first sign-in uses its code up.
    const std::string first = t.begin();
    const std::string used = *t.h.visit(first);
    ASSERT_TRUE(t.call("complete_website_auth", {{"callbackUrl", used}}).ok);
    // The successful sign-in above set both the pending account and the flag. They go back to
    // their cleared state, while the session stays stored for comparison.
    analytics::service::sign_out();
    config::NATIVE_SESSION_AUTHORIZED().store(false);
    const auto session = t.h.stored();

    // Two attempts are open at once. Only the first is visited, so there is one fresh code and two
    // valid states to mix.
    const std::string a = t.begin();
    const std::string b = t.begin();
    const std::string issued_for_a = *t.h.visit(a);
    struct Case {
        const char* name;
        std::string callback;
        Json error;
    };
    // The first two cases reach the service and carry its status 400; each uses the state of a
    // different attempt, so neither needs the other's to be left open. The last two have a null
    // status.
    const Case cases[] = {
        {"the verifier of another attempt", with_state_of(issued_for_a, b),
         error_object("invalid_grant", "The code verifier does not match.", 400)},
        {"a code used before", with_state_of(used, a),
         error_object("invalid_grant", "Unknown authorization code.", 400)},
        {"a state of no attempt",
         "quendle://auth/callback?code=unissued-code-0123&state=" + std::string(43, 'x'),
         error_object("state_mismatch", "The website sign-in state did not match.")},
        {"a malformed callback", "quendle://auth/callback#",
         error_object("invalid_callback", "The desktop callback URL is invalid.")},
    };
    for (const auto& c : cases) {
        const std::uint64_t epoch = dictation_state::auth_epoch();
        CallOutcome out = t.call("complete_website_auth", {{"callbackUrl", c.callback}});
        EXPECT_FALSE(out.ok) << c.name;
        EXPECT_EQ(out.value, c.error) << c.name;
        EXPECT_EQ(dictation_state::auth_epoch(), epoch) << c.name;
        EXPECT_FALSE(config::NATIVE_SESSION_AUTHORIZED().load()) << c.name;
        EXPECT_FALSE(pending_account().has_value()) << c.name;
        // The session from the first sign-in must survive every failed attempt to replace it.
        EXPECT_EQ(t.h.stored(), session) << c.name;
    }
}

// Every command is called from the overlay and must give the same forbidden error, whatever its
// arguments.
TEST(AccountCommandsTest, OnlyTheMainWindowMayCall) {
    AccountCommands t;
    const std::pair<const char*, Json> calls[] = {
        {"begin_website_auth", {{"serverId", kServerId}, {"authMethod", "google"}}},
        {"complete_website_auth", {{"callbackUrl", "quendle://auth/callback"}}},
        {"cancel_website_auth", Json::object()},
        {"reopen_website_auth", {{"attemptId", "a"}}},
        {"get_valid_access_token", {{"serverId", kServerId}}},
        {"get_desktop_account", {{"serverId", kServerId}}},
        {"logout_desktop_session", {{"serverId", kServerId}}},
        {"get_installation_device_id", Json::object()},
    };
    // With a session in place, a command that got past the window check would have a token to
    // return or a session to clear. The request count is taken afterwards, as the baseline for the
    // check at the end.
    t.h.store_session();
    const std::size_t requests = t.h.service.requests().size();
    for (const auto& [command, args] : calls) {
        CallOutcome out = t.call(command, args, "overlay");
        ASSERT_TRUE(out.answered) << command;
        EXPECT_FALSE(out.ok) << command;
        EXPECT_EQ(
            out.value,
            error_object("forbidden", "session credentials are available only to the main window"))
            << command;
    }
    // The refusals must come before any effect: no page opened, no request sent, the session not
    // logged out, and no device id file created.
    EXPECT_TRUE(t.h.browser.opened().empty());
    EXPECT_EQ(t.h.service.requests().size(), requests);
    EXPECT_TRUE(t.h.stored().has_value());
    EXPECT_FALSE(std::filesystem::exists(t.h.data_dir / desktop_auth::kDeviceIdFileName));
}

TEST(AccountCommandsTest, BadArgumentsChangeNothing) {
    AccountCommands t;
    // Missing and wrongly typed arguments are answered with plain text naming the key, whereas an
    // argument that decodes but is not accepted gives an error object.
    CallOutcome missing = t.call("begin_website_auth", {{"serverId", kServerId}});
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.value.get<std::string>().find("authMethod"), std::string::npos);
    CallOutcome typed = t.call("complete_website_auth", {{"callbackUrl", 5}});
    EXPECT_NE(typed.value.get<std::string>().find("callbackUrl"), std::string::npos);
    // The method name is matched with its case: "google" begins a sign-in elsewhere in these
    // tests, and "Google" is refused.
    CallOutcome method =
        t.call("begin_website_auth", {{"serverId", kServerId}, {"authMethod", "Google"}});
    EXPECT_EQ(method.value, error_object("invalid_auth_method",
                                         "The selected website sign-in method is not supported."));
    EXPECT_TRUE(t.h.browser.opened().empty());
    EXPECT_FALSE(std::filesystem::exists(t.h.data_dir / desktop_auth::kDeviceIdFileName));
    EXPECT_EQ(t.call("reopen_website_auth", {{"attemptId", "none"}}).value,
              error_object("missing_pending_auth", "Website sign-in expired. Start again."));
    // Cancelling with nothing pending is a success with a null reply, and a null attemptId is
    // accepted.
    EXPECT_EQ(t.call("cancel_website_auth", {{"attemptId", nullptr}}).value, nullptr);
}

// Logging out with no stored session still counts as a change, but an expected token that is not
// the stored one makes the call do nothing and still succeed.
TEST(AccountCommandsTest, LogoutClearsTheFlagAndRaisesTheEpoch) {
    struct Case {
        const char* name;
        bool stored;
        // When empty, the expectedAccessToken key is left out of the call altogether.
        std::optional<std::string> expected;
        Json reply;
        bool changes;
    };
    const Case cases[] = {
        {"stored session", true, std::nullopt, {{"remoteRevoked", true}, {"cleared", true}}, true},
        {"no session", false, std::nullopt, {{"remoteRevoked", true}, {"cleared", true}}, true},
        {"another expected token",
         true,
         "at_someone-else-0123",
         {{"remoteRevoked", false}, {"cleared", false}},
         false},
    };
    for (const auto& c : cases) {
        // A new object for each case gives a fresh client. The flag is set afterwards because the
        // constructor clears it.
        AccountCommands t;
        if (c.stored) t.h.store_session();
        config::NATIVE_SESSION_AUTHORIZED().store(true);
        const std::uint64_t epoch = dictation_state::auth_epoch();
        Json args = {{"serverId", kServerId}};
        if (c.expected) args["expectedAccessToken"] = *c.expected;
        CallOutcome out = t.call("logout_desktop_session", args);
        EXPECT_TRUE(out.ok) << c.name;
        EXPECT_EQ(out.value, c.reply) << c.name;
        // From an epoch of 5, a case that changes things must end at 6 with the flag cleared; the
        // mismatched token must leave 5 and the flag set.
        EXPECT_EQ(dictation_state::auth_epoch(), epoch + (c.changes ? 1 : 0)) << c.name;
        EXPECT_EQ(config::NATIVE_SESSION_AUTHORIZED().load(), !c.changes) << c.name;
    }
}

TEST(AccountCommandsTest, TokensAndTheNativeSessionFlag) {
    AccountCommands t;
    auto s = t.h.store_session();
    CallOutcome token = t.call("get_valid_access_token", {{"serverId", kServerId}});
    ASSERT_TRUE(token.ok) << token.value;
    EXPECT_EQ(token.value, (Json{{"accessToken", s.access_token},
                                 {"accessExpiresAtMs", s.access_expires_at_ms},
                                 {"accountId", "a1"},
                                 {"localScopeId", s.local_scope_id},
                                 {"sessionId", s.session_id},
                                 {"deviceId", s.server_device_id}}));
    // The constructor cleared the flag, so it was the successful token call that set it.
    EXPECT_TRUE(config::NATIVE_SESSION_AUTHORIZED().load());

    // Naming the current access token as rejected forces a refresh even though it was just handed
    // out. The token changes and the session id stays.
    CallOutcome refreshed =
        t.call("get_valid_access_token",
               {{"serverId", kServerId}, {"rejectedAccessToken", s.access_token}});
    ASSERT_TRUE(refreshed.ok) << refreshed.value;
    EXPECT_NE(refreshed.value["accessToken"], s.access_token);
    EXPECT_EQ(refreshed.value["sessionId"], s.session_id);

    // The service ends the session at the forced refresh: the flag goes and
    // the epoch moves, once.
    t.h.service.script(kTokenPath, StandInResponse::error(401, "revoked_token", "Revoked."));
    const std::uint64_t epoch = dictation_state::auth_epoch();
    const std::size_t reads = t.h.service.requests(kTokenPath).size();
    CallOutcome ended =
        t.call("get_valid_access_token",
               {{"serverId", kServerId}, {"rejectedAccessToken", refreshed.value["accessToken"]}});
    EXPECT_EQ(ended.value, error_object("revoked_token", "Revoked.", 401));
    // Exactly one more request: the 401 is final and is not retried.
    EXPECT_EQ(t.h.service.requests(kTokenPath).size(), reads + 1);
    EXPECT_FALSE(t.h.stored().has_value());
    EXPECT_FALSE(config::NATIVE_SESSION_AUTHORIZED().load());
    EXPECT_EQ(dictation_state::auth_epoch(), epoch + 1);
    // The session is gone by now, so this error carries no status, and the epoch must not move a
    // second time.
    CallOutcome again = t.call("get_valid_access_token", {{"serverId", kServerId}});
    EXPECT_EQ(again.value, error_object("invalid_token", "The desktop session is missing."));
    EXPECT_EQ(dictation_state::auth_epoch(), epoch + 1) << "a second such error raises nothing";
}

// The first fetch runs undisturbed and binds the account. The cases then change the epoch while
// the answer is held, and the late answer must not bind it.
TEST(AccountCommandsTest, AccountBindsAnalyticsOnlyWhileTheEpochStands) {
    AccountCommands t;
    auto s = t.h.store_session();
    CallOutcome account = t.call("get_desktop_account", {{"serverId", kServerId}});
    ASSERT_TRUE(account.ok) << account.value;
    EXPECT_EQ(account.value["id"], "a1");
    EXPECT_TRUE(config::NATIVE_SESSION_AUTHORIZED().load());
    auto pending = pending_account();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->scope, s.local_scope_id);
    EXPECT_EQ(pending->attribution, Json::object());
    EXPECT_FALSE(pending->operation_id.has_value());

    struct Case {
        const char* name;
        bool logout;  // otherwise another account change raises the epoch
        // After a mere epoch change the page still gets its account, though analytics does not;
        // after a logout the call itself fails.
        bool account_returned;
    };
    const Case cases[] = {
        {"another account change while the answer is held", false, true},
        {"a logout while the answer is held", true, false},
    };
    for (const auto& c : cases) {
        // Clears the account bound by the fetch above, so that finding none afterwards says
        // something about this case. A session is stored again only if it is missing.
        analytics::service::sign_out();
        if (!t.h.stored()) t.h.store_session();
        // The hold must be in place before the call starts, or the request could be answered
        // before the epoch moves.
        auto hold = t.h.service.hold(kAccountPath);
        // call() waits for its reply, so it runs on a thread of its own while this one changes the
        // account.
        auto reply = std::async(std::launch::async, [&] {
            return t.call("get_desktop_account", {{"serverId", kServerId}});
        });
        // Waiting until the request has arrived puts the epoch change after the start of the
        // fetch. Any earlier, the fetch might begin under the new epoch and bind rightly.
        ASSERT_TRUE(hold->wait_arrived()) << c.name;
        if (c.logout) {
            EXPECT_TRUE(t.call("logout_desktop_session", {{"serverId", kServerId}}).ok) << c.name;
        } else {
            macos::bump_auth_epoch(*t.app);
        }
        hold->release();
        CallOutcome out = reply.get();
        EXPECT_EQ(out.ok, c.account_returned) << c.name << ": " << out.value;
        EXPECT_FALSE(pending_account().has_value()) << c.name;
    }
}

TEST(AccountCommandsTest, InstallationDeviceId) {
    AccountCommands t;
    CallOutcome first = t.call("get_installation_device_id");
    ASSERT_TRUE(first.ok);
    EXPECT_TRUE(is_uuid(first.value.get<std::string>()));
    // A second call must return the id made by the first, not a new one.
    EXPECT_EQ(t.call("get_installation_device_id").value, first.value);
}

}  // namespace
}  // namespace quendle::app
