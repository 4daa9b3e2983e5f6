/*
 * Drives website sign-in from opening the browser to the stored session. begin_website_auth
 * creates an attempt and opens a page whose URL carries a state; the callback returns that state,
 * and complete_website_auth uses it to find the attempt before it exchanges the code. Reopen and
 * cancel find an attempt by its id instead. The tests see pending attempts through the answers: an
 * unmatched state gives state_mismatch while other attempts are pending, but missing_pending_auth
 * when none are left.
 */
#include "desktop_auth/website_auth.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/encoding.h"
#include "desktop_auth/device_id.h"
#include "support/desktop_client_harness.h"

namespace quendle::desktop_auth {
namespace {

using testing::kServerId;
using testing::kTokenPath;
using testing::query_value;

constexpr char kSignInPage[] = "https://api.quendle.com/desktop/authorize";

// A callback for an attempt, with a code the stand-in never issued.
std::string callback_for(const BeginWebsiteAuthResult& begun) {
    // The state is taken from the attempt's own URL, so it matches and a completion gets as far as
    // the token exchange. The code then fails there with invalid_grant, which is how the tests
    // tell a matched attempt from a rejected state.
    return "quendle://auth/callback?code=unissued-code-0123&state=" +
           query_value(begun.authorize_url, "state");
}

// Returns an empty result on failure because a fatal ASSERT cannot be used in a function that
// returns a value; the failed EXPECT still marks the test as failed.
BeginWebsiteAuthResult begin(const char* method = "google") {
    auto begun = begin_website_auth(kServerId, method);
    EXPECT_TRUE(begun.ok()) << (begun ? "" : begun.error().to_string());
    return begun ? begun.value() : BeginWebsiteAuthResult{};
}

// Folds code and message into one string, with ok for success, so that a single comparison covers
// outcome, code and wording.
std::string error_of(const Result<CompleteWebsiteAuthResult, DesktopAuthCommandError>& r) {
    return r ? "ok" : r.error().code() + ": " + r.error().message();
}
std::string error_of(const Result<void, DesktopAuthCommandError>& r) {
    return r ? "ok" : r.error().code() + ": " + r.error().message();
}

// Unpadded base64url needs 43 characters for 32 bytes and 22 for 16, so checking the length and
// decoding together fixes the size of the value in bytes.
bool is_base64url(const std::string& text, std::size_t length) {
    return text.size() == length && base64url_decode(text).has_value();
}

TEST(WebsiteSignIn, BeginOpensTheExactSignInPage) {
    testing::DesktopClientHarness h;
    auto begun = begin();
    const std::string& url = begun.authorize_url;
    const std::string challenge = query_value(url, "codeChallenge");
    const std::string state = query_value(url, "state");
    EXPECT_TRUE(is_base64url(challenge, 43)) << challenge;
    EXPECT_TRUE(is_base64url(state, 43)) << state;
    EXPECT_TRUE(is_base64url(begun.attempt_id, 22)) << begun.attempt_id;
    // The URL is rebuilt from the two values that vary, so an extra, missing or reordered
    // parameter fails the comparison.
    EXPECT_EQ(url,
              std::string(kSignInPage) + "?codeChallenge=" + challenge +
                  "&codeChallengeMethod=S256&state=" + state +
                  "&platform=macos&appVersion=0.1.13&authMethod=google&analyticsAttribution=1");
    // One hour in milliseconds. Exact equality is possible because the harness clock stands still
    // between the begin and this line.
    EXPECT_EQ(begun.expires_at_ms, h.clock.wall_ms() + 3'600'000);
    EXPECT_EQ(begun.to_json(), (Json{{"attemptId", begun.attempt_id},
                                     {"authorizeUrl", url},
                                     {"expiresAtMs", begun.expires_at_ms}}));

    auto opened = h.browser.opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].url, url);
    EXPECT_FALSE(opened[0].waited) << "begin does not wait for the opener";
    EXPECT_TRUE(std::filesystem::exists(h.data_dir / kDeviceIdFileName));
    EXPECT_EQ(query_value(begin("email").authorize_url, "authMethod"), "email");
}

TEST(WebsiteSignIn, RefusedBeginsKeepNothingAndOpenNothing) {
    struct Case {
        const char* name;
        const char* server_id;
        const char* method;
        bool random_fails;
        const char* code;
    };
    // Methods are matched with their case, so Google is refused where google is accepted.
    const Case cases[] = {
        {"method in another case", kServerId, "Google", false, "invalid_auth_method"},
        {"unknown method", kServerId, "apple", false, "invalid_auth_method"},
        {"unknown server", "quendle", "google", false, "unsupported_profile"},
        {"no randomness", kServerId, "google", true, "randomness_unavailable"},
    };
    for (const auto& c : cases) {
        testing::DesktopClientHarness h;
        // Randomness fails only while this optional is filled. It is emptied right after the
        // begin, so the completion below runs with a working source.
        std::optional<ScopedFailingRandomSource> no_randomness;
        if (c.random_fails) no_randomness.emplace();
        auto begun = begin_website_auth(c.server_id, c.method);
        no_randomness.reset();
        ASSERT_FALSE(begun.ok()) << c.name;
        EXPECT_EQ(begun.error().code(), c.code) << c.name;
        EXPECT_TRUE(h.browser.opened().empty()) << c.name;
        // This holds in the randomness case too, so a begin must have its random values before it
        // creates the device id file.
        EXPECT_FALSE(std::filesystem::exists(h.data_dir / kDeviceIdFileName)) << c.name;
        // The state belongs to no attempt. Had the begin kept one, the answer would be
        // state_mismatch; missing_pending_auth shows that nothing is pending.
        EXPECT_EQ(
            error_of(complete_website_auth(
                "quendle://auth/callback?code=unissued-code-0123&state=" + std::string(43, 's'))),
            "missing_pending_auth: Start website sign-in again from Quendle.")
            << c.name << ": no attempt kept";
    }
}

TEST(WebsiteSignIn, SignInPageOnAnotherPortIsNotOpened) {
    // Scheme and host equal those of kSignInPage and just the port differs, so a check of the host
    // name alone would let this URL through.
    testing::DesktopClientHarness h(
        {{kServerId, "https://api.quendle.com:8443", DesktopAuthMode::website_pkce}});
    auto begun = begin_website_auth(kServerId, "google");
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.error().code(), "invalid_authorize_url");
    EXPECT_EQ(begun.error().message(), "The website authorization URL is not allowed.");
    EXPECT_TRUE(h.browser.opened().empty());
}

TEST(WebsiteSignIn, OpenerThatCannotStartLeavesNoAttempt) {
    testing::DesktopClientHarness h;
    h.browser.fail_with("cannot start (ENOENT)");
    auto begun = begin_website_auth(kServerId, "google");
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.error().code(), "browser_unavailable");
    EXPECT_EQ(begun.error().message(), "The website sign-in page could not be opened.");
    // The harness records the URL even when the opener fails. The failed begin returned no result,
    // so the attempt's state has to be read from here.
    ASSERT_EQ(h.browser.opened().size(), 1u);
    const std::string url = h.browser.opened()[0].url;
    h.browser.fail_with(std::nullopt);
    EXPECT_EQ(
        error_of(complete_website_auth("quendle://auth/callback?code=unissued-code-0123&state=" +
                                       query_value(url, "state"))),
        "missing_pending_auth: Start website sign-in again from Quendle.");
}

TEST(WebsiteSignIn, AFourthBeginEvictsTheOldest) {
    testing::DesktopClientHarness h;
    std::vector<BeginWebsiteAuthResult> attempts;
    // At most three attempts are kept. The fourth begin drops attempts[0], whose state is then
    // unmatched while the other three are still pending.
    for (int i = 0; i < 4; ++i) attempts.push_back(begin());
    EXPECT_EQ(error_of(complete_website_auth(callback_for(attempts[0]))),
              "state_mismatch: The website sign-in state did not match.");
    EXPECT_EQ(error_of(reopen_website_auth(attempts[0].attempt_id)),
              "missing_pending_auth: Website sign-in expired. Start again.");
    // A refused code does not end the other attempts: after attempts[1] gets invalid_grant,
    // attempts[2] can still be reopened and matched.
    for (int i = 1; i < 4; ++i) {
        EXPECT_TRUE(reopen_website_auth(attempts[i].attempt_id).ok()) << i;
        EXPECT_EQ(complete_website_auth(callback_for(attempts[i])).error().code(), "invalid_grant")
            << i << ": matched, then refused by the service";
    }
}

TEST(WebsiteSignIn, AttemptsLastOneHourToTheMillisecond) {
    struct Case {
        const char* name;
        std::uint64_t age_ms;
        const char* complete;
        const char* reopen;
    };
    // An attempt aged exactly 3,600,000 ms is still valid; one millisecond more ends it.
    const Case cases[] = {
        {"3,600,000 ms", 3'600'000, "invalid_grant: Unknown authorization code.", "ok"},
        {"3,600,001 ms", 3'600'001, "expired_grant: Website sign-in expired. Start again.",
         "missing_pending_auth: Website sign-in expired. Start again."},
    };
    for (const auto& c : cases) {
        testing::DesktopClientHarness h;
        auto begun = begin();
        h.clock.advance(Millis(c.age_ms));
        // Reopen goes first and must leave an expired attempt in place, since the completion still
        // recognises it and answers expired_grant rather than missing_pending_auth.
        EXPECT_EQ(error_of(reopen_website_auth(begun.attempt_id)), c.reopen) << c.name;
        EXPECT_EQ(error_of(complete_website_auth(callback_for(begun))), c.complete) << c.name;
    }
}

TEST(WebsiteSignIn, ReopenWaitsForTheOpener) {
    testing::DesktopClientHarness h;
    auto begun = begin();
    ASSERT_TRUE(reopen_website_auth(begun.attempt_id).ok());
    ASSERT_EQ(h.browser.opened().size(), 2u);
    EXPECT_EQ(h.browser.opened()[1].url, begun.authorize_url);
    // Begin returns without waiting, but reopen waits, so an opener that starts and then exits
    // with an error can be reported, as the next step shows.
    EXPECT_TRUE(h.browser.opened()[1].waited);

    h.browser.fail_with("exit status 1");
    EXPECT_EQ(error_of(reopen_website_auth(begun.attempt_id)),
              "browser_unavailable: The website sign-in page could not be opened.");
    // The opener is still set to fail, so this answer shows that the id is looked up before
    // anything is opened.
    EXPECT_EQ(error_of(reopen_website_auth("unknown-attempt")),
              "missing_pending_auth: Website sign-in expired. Start again.");
}

TEST(WebsiteSignIn, CancelOneOrAll) {
    testing::DesktopClientHarness h;
    auto first = begin();
    auto second = begin();
    // Cancelling an id that is not pending succeeds, so a caller needs no special handling for an
    // attempt that has already ended.
    EXPECT_TRUE(cancel_website_auth(std::string("unknown-attempt")).ok());
    EXPECT_TRUE(reopen_website_auth(first.attempt_id).ok()) << "an unknown id changes nothing";
    EXPECT_TRUE(cancel_website_auth(first.attempt_id).ok());
    // The second attempt is still pending, hence state_mismatch. After the cancel without an id
    // nothing is left, and the answer becomes missing_pending_auth.
    EXPECT_EQ(error_of(complete_website_auth(callback_for(first))),
              "state_mismatch: The website sign-in state did not match.");
    EXPECT_TRUE(cancel_website_auth(std::nullopt).ok());
    EXPECT_EQ(error_of(complete_website_auth(callback_for(second))),
              "missing_pending_auth: Start website sign-in again from Quendle.");
}

TEST(WebsiteSignIn, CompletionExchangesTheCodeAndEndsEveryAttempt) {
    testing::DesktopClientHarness h;
    auto earlier = begin();
    auto begun = begin();
    // Unlike callback_for, visiting the page yields a callback with a code that the service
    // accepts.
    auto callback = h.visit(begun.authorize_url);
    ASSERT_TRUE(callback.has_value());
    auto done = complete_website_auth(*callback);
    ASSERT_TRUE(done.ok()) << error_of(done);
    auto stored = h.stored();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->account_id, "a1");
    EXPECT_TRUE(is_base64url(stored->session_id, 22));
    // The stored session, the header of the token request and the install hint must all carry the
    // one persisted device id, or the service would see different devices.
    EXPECT_EQ(stored->device_id, get_or_create_device_id().value());
    EXPECT_EQ(done.value().access_expires_at_ms, stored->access_expires_at_ms);
    EXPECT_EQ(done.value().refresh_expires_at_ms, stored->refresh_expires_at_ms);

    auto grant = h.service.requests(kTokenPath);
    ASSERT_EQ(grant.size(), 1u);
    EXPECT_EQ(grant[0].header("x-tamsel-flow-device-id"), stored->device_id);
    EXPECT_EQ(grant[0].json()["clientInstallHint"],
              client_install_hint(stored->device_id, kServerId, true));
    // The exchange is what obtains the access token, so there is none to send with it yet.
    EXPECT_FALSE(grant[0].header("authorization").has_value());

    // Success also ends the earlier attempt, which took no part in it. Repeating the same callback
    // then finds nothing pending, so it cannot start a second exchange.
    EXPECT_EQ(error_of(reopen_website_auth(earlier.attempt_id)),
              "missing_pending_auth: Website sign-in expired. Start again.");
    EXPECT_EQ(error_of(complete_website_auth(*callback)),
              "missing_pending_auth: Start website sign-in again from Quendle.");
}

TEST(WebsiteSignIn, InstallHintNamesFlavourServerAndDevice) {
    const std::string device = "0b7c1f4e-8d2a-4c3b-9e5f-6a7b8c9d0e1f";
    const std::string hint = client_install_hint(device, kServerId, true);
    // 64 lower-case hex digits are 256 bits. Each comparison below changes one argument, down to a
    // single digit of the device id, so a hint that ignored one of the three would be caught.
    EXPECT_EQ(hint.size(), 64u);
    EXPECT_EQ(hint.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(hint, client_install_hint(device, kServerId, false));
    EXPECT_NE(hint, client_install_hint(device, "quendle", true));
    EXPECT_NE(hint, client_install_hint("1b7c1f4e-8d2a-4c3b-9e5f-6a7b8c9d0e1f", kServerId, true));
}

}  // namespace
}  // namespace quendle::desktop_auth
