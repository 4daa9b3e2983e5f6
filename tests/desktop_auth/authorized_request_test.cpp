#include "desktop_auth/authorized_request.h"

#include <gtest/gtest.h>

#include "desktop_auth/refresh.h"
#include "support/desktop_client_harness.h"

namespace quendle::desktop_auth {
namespace {

using testing::kServerId;
using testing::kTokenPath;
using testing::StandInResponse;

constexpr char kPath[] = "/quendle/v1/text/polish";
// Initialised before main, so built_in_service_origin() is called here before any harness has been
// constructed.
const std::string kUrl = built_in_service_origin() + kPath;

// A builder that prepares a POST of kUrl (or `url`) and counts its calls.
struct CountingBuilder {
    std::string url = kUrl;
    int calls = 0;
    // The call number that fails, counted from 1. The default 0 matches no call, because calls is
    // incremented before the comparison.
    int fail_on_call = 0;
    NativeRequestBuilder builder() {
        // The lambda holds a pointer to this struct, so the CountingBuilder must outlive the send.
        // It also means that changes to url or fail_on_call after builder() still take effect.
        return [this](HttpClient&) -> Result<HttpRequest, std::string> {
            ++calls;
            if (calls == fail_on_call) return make_err(std::string("the upload file is gone"));
            HttpRequest r;
            r.method = "POST";
            r.url = url;
            r.body = R"({"text":"hi"})";
            return r;
        };
    }
};

StandInResponse status_only(unsigned status, std::string body = "") {
    StandInResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// The scripted answers are used in order: 401 for the first attempt, 200 for the second. Two
// builder calls show that the request is prepared anew for the resend rather than replayed, which
// is what lets the second one carry another token.
TEST(AuthorizedRequest, UnauthorizedThenOkResendsWithTheRefreshedToken) {
    testing::DesktopClientHarness h;
    auto s = h.store_session();
    h.service.script(kPath, status_only(401, "no"));
    h.service.script(kPath, status_only(200, "done"));
    CountingBuilder b;
    auto out = send_authorized_request(kServerId, std::nullopt, s.local_scope_id, s.session_id,
                                       b.builder());
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    EXPECT_EQ(out.value().status, 200);
    EXPECT_EQ(out.value().body, "done");
    EXPECT_EQ(b.calls, 2);
    auto sent = h.service.requests(kPath);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bearer(), s.access_token);
    // The refreshed token must also have been saved: the resend's bearer is compared with what the
    // store holds now, and the next check rules out that the old token was simply kept.
    EXPECT_EQ(sent[1].bearer(), h.stored()->access_token);
    EXPECT_NE(sent[1].bearer(), s.access_token);
}

TEST(AuthorizedRequest, AtMostOneRefreshAndOneResend) {
    testing::DesktopClientHarness h;
    auto s = h.store_session();
    h.service.script(kPath, status_only(401, "first"));
    // A second 401 is final. It comes back as an ordinary answer with its own body, so the caller
    // sees "second", and the counts stay at one token request and two sends. Without that limit a
    // service that keeps refusing would cause an endless loop.
    h.service.script(kPath, status_only(401, "second"));
    CountingBuilder b;
    auto out =
        send_authorized_request(kServerId, std::nullopt, std::nullopt, std::nullopt, b.builder());
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().status, 401);
    EXPECT_EQ(out.value().body, "second");
    EXPECT_EQ(h.service.requests(kTokenPath).size(), 1u);
    EXPECT_EQ(h.service.requests(kPath).size(), 2u);
}

TEST(AuthorizedRequest, OnceModeHandsBackAnUnreadUnauthorized) {
    testing::DesktopClientHarness h;
    h.store_session();
    // This body is over the cap, so reading it as response text would give an error. Getting
    // status 401 with an empty body instead shows that the single-attempt mode drops the body
    // without judging it.
    h.service.script(kPath, status_only(401, std::string(kMaxResponseBody + 10, 'x')));
    CountingBuilder b;
    auto out = send_authorized_request_once(kServerId, std::nullopt, std::nullopt, std::nullopt,
                                            b.builder());
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().status, 401);
    EXPECT_EQ(out.value().body, "");
    EXPECT_EQ(b.calls, 1);
    EXPECT_TRUE(h.service.requests(kTokenPath).empty());
}

TEST(AuthorizedRequest, AnUnreadableUnauthorizedEndsTheCallWithoutARefresh) {
    testing::DesktopClientHarness h;
    h.store_session();
    // One byte over the cap is the smallest body that counts as too large. The sender reads the
    // 401 body before it refreshes, so this error ends the call while the token path is still
    // untouched.
    h.service.script(kPath, status_only(401, std::string(kMaxResponseBody + 1, 'x')));
    CountingBuilder b;
    auto out =
        send_authorized_request(kServerId, std::nullopt, std::nullopt, std::nullopt, b.builder());
    EXPECT_EQ(out.error().message(), "The desktop service response is too large.");
    EXPECT_TRUE(h.service.requests(kTokenPath).empty());
}

TEST(AuthorizedRequest, OtherAnswersComeBackAsTheyAre) {
    testing::DesktopClientHarness h;
    h.store_session();
    StandInResponse redirect = status_only(302, "moved");
    redirect.headers = {{"Location", "https://elsewhere.example/"}};
    h.service.script(kPath, redirect);
    h.service.script(kPath, status_only(500, "broken"));
    CountingBuilder b;
    // The order must match the two scripts above, since each call consumes the next answer for the
    // path.
    for (unsigned status : {302u, 500u}) {
        auto out = send_authorized_request(kServerId, std::nullopt, std::nullopt, std::nullopt,
                                           b.builder());
        ASSERT_TRUE(out.ok()) << status;
        EXPECT_EQ(out.value().status, status);
    }
    // Counts requests on all paths: one per call and nothing else, so neither the redirect nor the
    // 500 led to a refresh or a resend.
    EXPECT_EQ(h.service.requests().size(), 2u);
}

TEST(AuthorizedRequest, OwnerCheck) {
    testing::DesktopClientHarness h;
    auto s = h.store_session();
    CountingBuilder b;
    struct Case {
        const char* name;
        std::optional<std::string> scope;
        std::optional<std::string> session;
        bool sent;
    };
    // The two refused cases each change just one half of the owner, so a match on scope alone or
    // session alone is not enough. An absent expectation skips the check.
    const Case cases[] = {
        {"same owner", s.local_scope_id, s.session_id, true},
        {"nothing expected", std::nullopt, std::nullopt, true},
        {"another session", s.local_scope_id, std::string("another-session-id0000"), false},
        {"another scope", std::string("website-other"), s.session_id, false},
    };
    for (const auto& c : cases) {
        h.service.script(kPath, status_only(200));
        // The harness is shared by the cases, so its request list keeps growing and only the
        // difference counts. The second case, for example, goes from 1 to 2, and the third stays
        // at 2.
        const auto before = h.service.requests(kPath).size();
        auto out =
            send_authorized_request(kServerId, std::nullopt, c.scope, c.session, b.builder());
        EXPECT_EQ(h.service.requests(kPath).size() - before, c.sent ? 1u : 0u) << c.name;
        if (!c.sent) {
            EXPECT_EQ(out.error().code(), "account_changed") << c.name;
            EXPECT_EQ(out.error().message(),
                      "The active desktop account changed after recording started.")
                << c.name;
        }
    }
}

TEST(AuthorizedRequest, ASignInDuringTheFirstAttemptStopsTheResend) {
    testing::DesktopClientHarness h;
    auto s = h.store_session();
    // The handler runs while the first attempt is in flight and replaces the stored session before
    // it answers 401. The sender then finds a newer token and can skip the refresh, but the owner
    // no longer matches the ids taken from the first session, so it must stop before a second
    // send. Otherwise one account's request would go out under another account's token.
    h.service.handle(kPath, [&](const testing::RecordedRequest&) {
        h.store_session(testing::test_account("a2"));
        return status_only(401);
    });
    CountingBuilder b;
    auto out = send_authorized_request(kServerId, std::nullopt, s.local_scope_id, s.session_id,
                                       b.builder());
    EXPECT_EQ(out.error().code(), "account_changed");
    EXPECT_EQ(h.service.requests(kPath).size(), 1u);
    EXPECT_TRUE(h.service.requests(kTokenPath).empty()) << "the newer session needed no refresh";
}

TEST(AuthorizedRequest, BuilderErrors) {
    testing::DesktopClientHarness h;
    h.store_session();
    CountingBuilder first;
    // Failing on the first build means nothing has been sent on any path. The builder's text
    // becomes the error message under the code invalid_request.
    first.fail_on_call = 1;
    auto out = send_authorized_request(kServerId, std::nullopt, std::nullopt, std::nullopt,
                                       first.builder());
    EXPECT_EQ(out.error().code(), "invalid_request");
    EXPECT_EQ(out.error().message(), "the upload file is gone");
    EXPECT_TRUE(h.service.requests().empty());

    h.service.script(kPath, status_only(401));
    CountingBuilder second;
    // The first build succeeds and gets the 401, the refresh runs, and only then does the second
    // build fail. The builder's error wins over the 401 received earlier.
    second.fail_on_call = 2;
    out = send_authorized_request(kServerId, std::nullopt, std::nullopt, std::nullopt,
                                  second.builder());
    EXPECT_EQ(out.error().code(), "invalid_request");
    EXPECT_EQ(h.service.requests(kTokenPath).size(), 1u) << "after the refresh";
}

TEST(AuthorizedRequest, FailedRefreshDropsTheFirstAnswer) {
    testing::DesktopClientHarness h;
    h.store_session();
    h.service.script(kPath, status_only(401));
    // The refresh itself is refused. The caller gets the refresh error with its status 401, not
    // the answer to the original request, and the stored session is removed.
    h.service.script(kTokenPath, StandInResponse::error(401, "revoked_token", "Revoked."));
    CountingBuilder b;
    auto out =
        send_authorized_request(kServerId, std::nullopt, std::nullopt, std::nullopt, b.builder());
    EXPECT_EQ(out.error().code(), "revoked_token");
    EXPECT_EQ(out.error().status(), 401);
    EXPECT_FALSE(h.stored().has_value());
}

TEST(AuthorizedRequest, LegacyProfileUsesTheFallbackTokenAndNeverResends) {
    testing::DesktopClientHarness h(
        {{"quendle", "https://legacy.example", DesktopAuthMode::legacy}});
    h.service.script(kPath, status_only(401, "legacy says no"));
    CountingBuilder b;
    // A legacy profile takes its bearer from the fallback argument. No session is stored here, and
    // the scope and session arguments match nothing, yet the request goes out, so the owner check
    // does not apply. The 401 comes back with its body after a single build.
    auto out = send_authorized_request("quendle", std::string("legacy-token-0123456789"),
                                       std::string("ignored"), std::string("ignored"), b.builder());
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    EXPECT_EQ(out.value().status, 401);
    EXPECT_EQ(out.value().body, "legacy says no");
    EXPECT_EQ(h.service.requests(kPath)[0].bearer(), "legacy-token-0123456789");
    EXPECT_EQ(b.calls, 1);

    // With neither a stored session nor a fallback token there is no bearer to send, and the call
    // fails with invalid_token.
    out = send_authorized_request("quendle", std::nullopt, std::nullopt, std::nullopt, b.builder());
    EXPECT_EQ(out.error().code(), "invalid_token");
}

TEST(AuthorizedRequest, TheTokenGoesOnlyToTheServiceOrigin) {
    const std::string origin = built_in_service_origin();
    const std::string host = origin.substr(std::string("https://").size());
    struct Case {
        const char* name;
        std::string url;
        bool sent;
    };
    // The origin has to match as a whole: scheme, host and effective port, with letter case
    // ignored in the host and no user info. Subtracting 32 turns an ASCII lower-case first letter
    // into its capital, for example 'a' (97) into 'A' (65). The bracket and bar cases show that
    // such characters in a query neither block a good address nor help a foreign one that merely
    // mentions the host.
    const Case cases[] = {
        {"the /quendle base path", origin + "/quendle/v1/audio", true},
        {"an explicit :443", "https://" + host + ":443/quendle/v1/audio", true},
        {"host in other letter case",
         "https://" + std::string(1, static_cast<char>(host[0] - 32)) + host.substr(1) +
             "/quendle/v1/audio",
         true},
        {"another host", "https://other.example/quendle/v1/audio", false},
        {"a look-alike host", "https://" + host + ".evil.example/quendle/v1/audio", false},
        {"plain http", "http://" + host + "/quendle/v1/audio", false},
        {"another port", "https://" + host + ":8443/quendle/v1/audio", false},
        {"user info", "https://user@" + host + "/quendle/v1/audio", false},
        {"brackets in the query", origin + "/quendle/v1/audio?range=[0,1]", true},
        {"a bar in the query", origin + "/quendle/v1/audio?pick=a|b", true},
        {"brackets and a bar together", origin + "/quendle/v1/audio?x=[a|b]&y=]", true},
        {"another host with the origin in brackets",
         "https://other.example/quendle/v1/audio?to=[" + host + "]", false},
        {"another host with a bar", "https://other.example/quendle/v1/audio?a=" + host + "|b",
         false},
        {"a look-alike host with brackets in the query",
         "https://" + host + ".evil.example/quendle/v1/audio?x=[1]", false},
    };
    for (const auto& c : cases) {
        // A new harness for each case starts connections() at zero, so the check below speaks for
        // this case alone.
        testing::DesktopClientHarness h(built_in_profiles(),
                                        {"other.example", host + ".evil.example"});
        h.store_session();
        h.service.handle("/quendle/v1/audio",
                         [](const testing::RecordedRequest&) { return status_only(200); });
        CountingBuilder b;
        b.url = c.url;
        auto out = send_authorized_request(kServerId, std::nullopt, std::nullopt, std::nullopt,
                                           b.builder());
        EXPECT_EQ(out.ok(), c.sent) << c.name;
        if (!c.sent) {
            // A refused address is reported with the same code and message as a failed transfer,
            // so callers cannot tell the two apart by the error.
            EXPECT_EQ(out.error().code(), "network_unavailable") << c.name;
            EXPECT_EQ(out.error().message(), "The native desktop request could not be completed.")
                << c.name;
            EXPECT_EQ(h.service.connections(), 0u) << c.name << ": nothing may leave";
        }
    }
}

TEST(AuthorizedRequest, AnUnansweredRequestIsNetworkUnavailable) {
    struct Case {
        const char* name;
        bool resend;
    };
    // Both modes must treat a lost connection alike. The resend is reserved for a 401: a request
    // that got no answer may already have been acted on, and it is sent just once.
    for (const Case& c : {Case{"resend on", true}, Case{"once", false}}) {
        testing::DesktopClientHarness h;
        h.store_session();
        StandInResponse closed;
        closed.close = StandInResponse::Close::before_answer;
        h.service.script(kPath, closed);
        CountingBuilder b;
        auto out = c.resend ? send_authorized_request(kServerId, std::nullopt, std::nullopt,
                                                      std::nullopt, b.builder())
                            : send_authorized_request_once(kServerId, std::nullopt, std::nullopt,
                                                           std::nullopt, b.builder());
        ASSERT_FALSE(out.ok()) << c.name;
        EXPECT_EQ(out.error().code(), "network_unavailable") << c.name;
        EXPECT_EQ(out.error().message(), "The native desktop request could not be completed.")
            << c.name;
        // No HTTP answer arrived, so there is no status to report.
        EXPECT_FALSE(out.error().status().has_value()) << c.name;
        EXPECT_EQ(h.service.requests(kPath).size(), 1u) << c.name << ": it did go out";
        EXPECT_TRUE(h.service.requests(kTokenPath).empty()) << c.name;
    }
}

TEST(AuthorizedRequest, SessionIdentity) {
    testing::DesktopClientHarness h;
    // Asked before any session is stored: a missing session is an error, not an empty identity.
    EXPECT_EQ(native_session_identity(kServerId).error().code(), "invalid_token");
    auto s = h.store_session();
    auto identity = native_session_identity(kServerId);
    ASSERT_TRUE(identity.ok());
    EXPECT_EQ(identity.value().local_scope_id, s.local_scope_id);
    EXPECT_EQ(identity.value().session_id, s.session_id);
    // Without the profile table that the legacy test passes in, "quendle" is refused as
    // unsupported_profile even though a session is stored.
    EXPECT_EQ(native_session_identity("quendle").error().code(), "unsupported_profile");
}

}  // namespace
}  // namespace quendle::desktop_auth
