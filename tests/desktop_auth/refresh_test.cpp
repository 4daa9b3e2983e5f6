/*
 * Checks when a desktop access token is refreshed, what the refresh sends, and what each outcome
 * does to the stored record. Tests store a session with a chosen lifetime, script or hold the
 * token reply, then call get_valid_access_token, which goes by remaining lifetime, or
 * refresh_access_token, which goes by the token named as rejected. A good reply replaces the
 * record, a passing failure or unusable reply leaves it, and a reply that ends the session deletes
 * it. Two tests hold the reply to fix the order of overlapping events.
 */
#include "desktop_auth/refresh.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/desktop_client_harness.h"

namespace quendle::desktop_auth {
namespace {

using testing::kServerId;
using testing::kTokenPath;
using testing::StandInResponse;

// Waits (bounded) until the condition holds.
template <class F>
bool eventually(F condition) {
    // The steady clock keeps wall time changes from stretching or cutting the limit. The condition
    // is tested ahead of the deadline, so one that already holds returns true at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(TokenRefresh, FreshnessMarginIs120Seconds) {
    // These lifetimes sit either side of the boundary: 120,000 ms left causes a refresh, 120,001
    // ms does not, so a token needs more than 120 seconds left to be used as it is.
    for (std::uint64_t left : {120'000ull, 120'001ull}) {
        testing::DesktopClientHarness h;
        auto s = h.store_session(testing::test_account("a1"), left);
        auto token = get_valid_access_token(kServerId);
        ASSERT_TRUE(token.ok()) << left;
        const bool refreshed = left == 120'000;
        EXPECT_EQ(h.service.requests(kTokenPath).size(), refreshed ? 1u : 0u) << left;
        EXPECT_EQ(token.value().access_token != s.access_token, refreshed) << left;
        EXPECT_EQ(token.value().session_id, s.session_id) << left;
        EXPECT_EQ(token.value().device_id, s.server_device_id) << left;
        EXPECT_EQ(h.stored()->access_token, token.value().access_token) << left;
    }
}

TEST(TokenRefresh, RequestShape) {
    testing::DesktopClientHarness h;
    auto s = h.store_session(testing::test_account("a1"), 0);
    ASSERT_TRUE(get_valid_access_token(kServerId).ok());
    auto sent = h.service.requests(kTokenPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("accept"), "application/json");
    // The refresh token travels in the body instead. The body is compared as text, which also pins
    // the key order.
    EXPECT_FALSE(sent[0].header("authorization").has_value());
    EXPECT_EQ(sent[0].body,
              R"({"grantType":"refresh_token","refreshToken":")" + s.refresh_token + "\"}");
}

TEST(TokenRefresh, RejectedTokenDecidesWhetherToRefresh) {
    testing::DesktopClientHarness h;
    auto s = h.store_session();
    // The second argument is the token the caller saw rejected. It differs from the stored one, so
    // the stored record comes back with no request.
    auto other = refresh_access_token(kServerId, std::string("someone-elses-token-0123"));
    EXPECT_EQ(other.value(), s) << "another caller refreshed already";
    EXPECT_TRUE(h.service.requests(kTokenPath).empty());

    // Now the rejected token is the stored one, so its remaining lifetime no longer counts.
    auto forced = refresh_access_token(kServerId, s.access_token);
    ASSERT_TRUE(forced.ok());
    EXPECT_NE(forced.value().access_token, s.access_token) << "far from expiry, yet refreshed";
    EXPECT_EQ(forced.value().session_id, s.session_id);
    EXPECT_EQ(h.service.requests(kTokenPath).size(), 1u);
}

TEST(TokenRefresh, ExpiredRefreshTokenEndsTheSessionWithoutSending) {
    testing::DesktopClientHarness h;
    auto s = h.store_session(testing::test_account("a1"), 0);
    // Set to the exact expiry instant, so equality already counts as expired.
    h.clock.set_wall_ms(s.refresh_expires_at_ms);
    auto out = get_valid_access_token(kServerId);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code(), "expired_grant");
    EXPECT_EQ(out.error().message(), "The desktop session has expired.");
    EXPECT_TRUE(h.service.requests(kTokenPath).empty());
    EXPECT_FALSE(h.stored().has_value());
}

TEST(TokenRefresh, RefusalsThatEndTheSessionAndOnesThatDoNot) {
    struct Case {
        const char* name;
        StandInResponse answer;
        bool ends;
    };
    StandInResponse unreachable;
    unreachable.close = StandInResponse::Close::before_answer;
    // The 401 row ends the session with a code no other row uses, whereas the 400 and 403 rows
    // carry codes that name a dead token or grant. A 500 or a dropped connection keeps the record,
    // so a later call can try again.
    const Case cases[] = {
        {"500 with another code", StandInResponse::error(500, "server_error", "Down."), false},
        {"network failure", unreachable, false},
        {"401", StandInResponse::error(401, "unauthorized"), true},
        {"refresh_reuse on a 400", StandInResponse::error(400, "refresh_reuse"), true},
        {"revoked_token", StandInResponse::error(403, "revoked_token"), true},
        {"invalid_token on a 400", StandInResponse::error(400, "invalid_token"), true},
        {"expired_grant on a 400", StandInResponse::error(400, "expired_grant"), true},
    };
    for (const auto& c : cases) {
        testing::DesktopClientHarness h;
        auto s = h.store_session(testing::test_account("a1"), 0);
        h.service.script(kTokenPath, c.answer);
        auto out = get_valid_access_token(kServerId);
        ASSERT_FALSE(out.ok()) << c.name;
        EXPECT_EQ(h.stored().has_value(), !c.ends) << c.name;
        // A dropped connection has no HTTP status to compare, so that row checks the fallback
        // message.
        if (c.answer.close == StandInResponse::Close::none) {
            EXPECT_EQ(out.error().status(), c.answer.status) << c.name;
        } else {
            EXPECT_EQ(out.error().message(), "The desktop session could not be refreshed.")
                << c.name;
        }
    }
}

// The data of a token reply that the refresh accepts for the account "a1".
Json token_reply_data() {
    // Complete and acceptable as it stands, so a test that changes one key knows that key caused
    // the outcome.
    return Json{{"accessToken", "at_new-access-token-0123"},
                {"refreshToken", "rt_new-refresh-token-0123"},
                {"expiresInSeconds", 3600},
                {"account", testing::test_account("a1")},
                {"deviceId", "0f3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10"}};
}

TEST(TokenRefresh, AReplyThatMakesNoRecordKeepsTheStoredOne) {
    struct Case {
        const char* name;
        const char* key;
        Json value;
        const char* code;
        const char* message;
    };
    // The first two rows fail as invalid_response, but the short access token fails as
    // invalid_session, with wording about the stored token.
    const Case cases[] = {
        {"zero lifetime", "expiresInSeconds", 0, "invalid_response",
         "The desktop token expiry is invalid."},
        {"device id not a UUID", "deviceId", "device-7", "invalid_response",
         "The desktop device id is invalid."},
        {"short access token", "accessToken", "short", "invalid_session",
         "The stored access token is invalid."},
    };
    for (const auto& c : cases) {
        testing::DesktopClientHarness h;
        auto s = h.store_session(testing::test_account("a1"), 0);
        Json data = token_reply_data();
        data[c.key] = c.value;
        h.service.script(kTokenPath, StandInResponse::data(data));
        auto out = get_valid_access_token(kServerId);
        ASSERT_FALSE(out.ok()) << c.name;
        EXPECT_EQ(out.error().code(), c.code) << c.name;
        EXPECT_EQ(out.error().message(), c.message) << c.name;
        // The whole record is compared, so no part of the refused reply may have been written.
        EXPECT_EQ(h.stored(), s) << c.name;
    }
}

TEST(TokenRefresh, TheServiceDeviceIdIsStoredLowerCaseHyphenated) {
    testing::DesktopClientHarness h;
    h.store_session(testing::test_account("a1"), 0);
    Json data = token_reply_data();
    // The urn:uuid: prefix and the upper-case digits are accepted, and both are gone from the
    // returned and stored id.
    data["deviceId"] = "urn:uuid:0F3E1F7C-3A59-4BB6-8D2B-8F0E0F7A2F10";
    h.service.script(kTokenPath, StandInResponse::data(data));
    auto token = get_valid_access_token(kServerId);
    ASSERT_TRUE(token.ok()) << token.error().to_string();
    EXPECT_EQ(token.value().device_id, "0f3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10");
    EXPECT_EQ(h.stored()->server_device_id, "0f3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10");
}

TEST(TokenRefresh, TheServiceDetectsAReusedRefreshToken) {
    testing::DesktopClientHarness h;
    auto s = h.store_session();
    ASSERT_TRUE(refresh_access_token(kServerId, s.access_token).ok());
    // Putting the old record back replays a rotated refresh token.
    ASSERT_TRUE(write_session(s).ok());
    // The token in s is the stored one again, so this call does refresh, with a refresh token the
    // service has already exchanged.
    auto out = refresh_access_token(kServerId, s.access_token);
    EXPECT_EQ(out.error().code(), "refresh_reuse");
    EXPECT_FALSE(h.stored().has_value());
}

TEST(TokenRefresh, TwoStaleCallersCauseOneRefresh) {
    testing::DesktopClientHarness h;
    auto s = h.store_session(testing::test_account("a1"), 0);
    auto held = h.service.hold(kTokenPath);
    auto first = std::async(std::launch::async, [] { return get_valid_access_token(kServerId); });
    // The first request must reach the service before the second caller starts, otherwise either
    // could be the one that refreshes.
    ASSERT_TRUE(held->wait_arrived());
    auto second = std::async(std::launch::async, [] { return get_valid_access_token(kServerId); });
    // The second caller is queued behind the refresh in flight before the
    // service answers it.
    ASSERT_TRUE(eventually([&] { return h.state.refresh_coordinator().waiting() == 1; }));
    held->release();
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value().access_token, b.value().access_token);
    EXPECT_NE(a.value().access_token, s.access_token);
    EXPECT_EQ(h.service.requests(kTokenPath).size(), 1u);
}

TEST(TokenRefresh, AnotherAccountInTheReplyEndsTheSession) {
    testing::DesktopClientHarness h;
    h.store_session(testing::test_account("a1"), 0);
    // The stored session is for a1, but the service now answers for a2. The new tokens are not
    // kept and the old record goes too.
    h.service.tokens().switch_account(testing::test_account("a2"));
    auto out = get_valid_access_token(kServerId);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code(), "account_changed");
    EXPECT_EQ(out.error().message(),
              "The refreshed desktop account did not match the active account.");
    EXPECT_FALSE(h.stored().has_value());
}

TEST(TokenRefresh, ASessionStoredDuringTheRefreshWins) {
    testing::DesktopClientHarness h;
    h.store_session(testing::test_account("a1"), 0);
    auto held = h.service.hold(kTokenPath);
    auto refresh = std::async(std::launch::async, [] { return get_valid_access_token(kServerId); });
    ASSERT_TRUE(held->wait_arrived());
    // Replaces the record while the old refresh still waits for its answer. Both sessions belong
    // to a1, so an account check could not tell them apart; the caller must get the new sign-in's
    // token, and that record must stay untouched.
    auto signed_in = h.store_session(testing::test_account("a1"));  // a new sign-in meanwhile
    held->release();
    auto out = refresh.get();
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().access_token, signed_in.access_token);
    EXPECT_EQ(h.stored(), signed_in);
}

TEST(TokenRefresh, NoSessionAndNotAWebsiteProfile) {
    testing::DesktopClientHarness h;
    auto missing = get_valid_access_token(kServerId);
    EXPECT_EQ(missing.error().code(), "invalid_token");
    EXPECT_EQ(missing.error().message(), "The desktop session is missing.");
    // With no session stored, leaving out the rejected token gives the same error code as the call
    // above.
    EXPECT_EQ(refresh_access_token(kServerId, std::nullopt).error().code(), "invalid_token");
    EXPECT_EQ(get_valid_access_token("quendle").error().code(), "unsupported_profile");
}

}  // namespace
}  // namespace quendle::desktop_auth
