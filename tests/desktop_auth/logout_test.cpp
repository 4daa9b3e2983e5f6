#include "desktop_auth/logout.h"

#include <gtest/gtest.h>

#include "support/desktop_client_harness.h"

namespace quendle::desktop_auth {
namespace {

using testing::kLogoutPath;
using testing::kServerId;
using testing::StandInResponse;

TEST(Logout, OutcomesOfTheRevoke) {
    enum class Service { answers, unreachable, fails, held, bad_body };
    struct Case {
        const char* name;
        bool stored;
        std::optional<std::string> expected;  // "stored" stands for the stored token
        Service service;
        LogoutDesktopSessionResult result;
        bool sent;
        bool still_stored;
    };
    // The result flags are remoteRevoked, then cleared. With nothing stored both are true and no
    // request is sent, while an expected token that differs from the stored one gives two falses
    // and leaves the record in place.
    const Case cases[] = {
        {"revoked", true, std::nullopt, Service::answers, {true, true}, true, false},
        {"revoked with the stored token",
         true,
         "stored",
         Service::answers,
         {true, true},
         true,
         false},
        {"no session", false, std::nullopt, Service::answers, {true, true}, false, false},
        {"other expected token",
         true,
         "at_someone-else-0123",
         Service::answers,
         {false, false},
         false,
         true},
        {"unreachable", true, std::nullopt, Service::unreachable, {false, true}, true, false},
        {"500", true, std::nullopt, Service::fails, {false, true}, true, false},
        {"held past the limit", true, std::nullopt, Service::held, {false, true}, true, false},
        {"2xx without data", true, std::nullopt, Service::bad_body, {false, true}, true, false},
    };
    for (const auto& c : cases) {
        testing::DesktopClientHarness h;
        std::optional<StoredDesktopSessionV2> s;
        if (c.stored) s = h.store_session();
        std::shared_ptr<testing::Hold> hold;
        switch (c.service) {
            case Service::answers:
                break;
            case Service::unreachable: {
                StandInResponse closed;
                closed.close = StandInResponse::Close::before_answer;
                h.service.script(kLogoutPath, closed);
                break;
            }
            case Service::fails:
                h.service.script(kLogoutPath, StandInResponse::error(500, "server_error"));
                break;
            case Service::held:
                hold = h.service.hold(kLogoutPath);
                break;
            case Service::bad_body:
                h.service.script(kLogoutPath, StandInResponse::json(200, Json{{"ok", true}}));
                break;
        }
        std::optional<std::string> expected = c.expected;
        // An empty optional never equals a string, so nullopt rows pass through unchanged. The
        // "stored" row also sets stored to true, so s has a value here.
        if (expected == "stored") expected = s->access_token;
        // Only the held request waits out the limit, shortened from 5 s.
        const auto limit = hold ? std::chrono::milliseconds(1'000) : kLogoutTimeLimit;
        auto out = logout_desktop_session(kServerId, expected, limit);
        // Released after logout has returned, so the held row ends by the time limit and not by a
        // late answer.
        if (hold) hold->release();
        ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().to_string();
        EXPECT_EQ(out.value(), c.result) << c.name;
        EXPECT_EQ(h.stored().has_value(), c.still_stored) << c.name;
        auto sent = h.service.requests(kLogoutPath);
        // Fatal, because sent[0] is read below. Rows that send a request also have a stored
        // session, so s is set there too.
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u) << c.name;
        if (!c.sent) continue;
        EXPECT_EQ(sent[0].method, "POST") << c.name;
        EXPECT_EQ(sent[0].header("accept"), "application/json") << c.name;
        EXPECT_FALSE(sent[0].header("authorization").has_value()) << c.name;
        EXPECT_EQ(sent[0].body, R"({"refreshToken":")" + s->refresh_token + "\"}") << c.name;
    }
}

TEST(Logout, TheRevokeEndsTheServiceSession) {
    testing::DesktopClientHarness h;
    auto s = h.store_session();
    ASSERT_TRUE(logout_desktop_session(kServerId, std::nullopt).ok());
    // Asks the service's own token state, which the local result flags cannot prove.
    EXPECT_FALSE(h.service.tokens().is_current_access_token(s.access_token));
}

// Both profiles are refused with the same code: "quendle" because its mode is legacy, the other
// because it uses website_pkce but has no origin.
TEST(Logout, FailuresBeforeTheDeletionChangeNothing) {
    testing::DesktopClientHarness h(
        {{kServerId, std::nullopt, DesktopAuthMode::website_pkce},
         {"quendle", "https://api.quendle.com", DesktopAuthMode::legacy}});
    auto legacy = logout_desktop_session("quendle", std::nullopt);
    ASSERT_FALSE(legacy.ok());
    EXPECT_EQ(legacy.error().code(), "website_auth_disabled");
    auto no_origin = logout_desktop_session(kServerId, std::nullopt);
    ASSERT_FALSE(no_origin.ok());
    EXPECT_EQ(no_origin.error().code(), "website_auth_disabled");
    EXPECT_TRUE(h.service.requests().empty());
}

TEST(Logout, ReplyKeysInOrder) {
    EXPECT_EQ(dump_json(LogoutDesktopSessionResult{false, true}.to_json()),
              R"({"remoteRevoked":false,"cleared":true})");
}

}  // namespace
}  // namespace quendle::desktop_auth
