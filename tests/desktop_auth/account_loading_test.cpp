#include "desktop_auth/account_loading.h"

#include <gtest/gtest.h>

#include "desktop_auth/refresh.h"
#include "desktop_auth/session.h"
#include "support/desktop_client_harness.h"

namespace quendle::desktop_auth {
namespace {

using testing::kAccountPath;
using testing::kServerId;
using testing::kTokenPath;
using testing::RecordedRequest;
using testing::StandInResponse;

// Puts either result on one line for the tables. The status appears in brackets only when the
// error carries one, so a 401 from the service reads differently from a missing session found
// locally, though both have the code invalid_token.
std::string outcome(const Result<DesktopAccount, DesktopAuthCommandError>& r) {
    if (r) return "account " + r.value().id;
    return r.error().code() + ": " + r.error().message() +
           (r.error().status() ? " (" + std::to_string(*r.error().status()) + ")" : "");
}

TEST(AccountLoading, TheStoredSessionsAccount) {
    testing::DesktopClientHarness h;
    auto s = h.store_session();
    auto account = get_desktop_account(kServerId);
    ASSERT_TRUE(account.ok()) << outcome(account);
    EXPECT_EQ(account.value().id, "a1");
    EXPECT_EQ(account.value().local_scope_id, s.local_scope_id) << "derived as at sign-in";
    auto sent = h.service.requests(kAccountPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].bearer(), s.access_token);
    EXPECT_EQ(sent[0].header("accept"), "application/json");
}

TEST(AccountLoading, AnswersAndRaces) {
    struct Case {
        const char* name;
        // Installs the account endpoint's behaviour for the case.
        std::function<void(testing::DesktopClientHarness&)> serve;
        const char* outcome;
        std::size_t account_requests;
        std::size_t refreshes;
        bool session_kept;
    };
    const Case cases[] = {
        {"401 twice: one refresh, then the second 401",
         [](auto& h) {
             // One scripted answer for each attempt: the first 401 leads to a refresh and a second
             // request, and the second 401 is returned without another refresh. The session is
             // kept even so.
             h.service.script(kAccountPath, StandInResponse::error(401, "invalid_token", "No."));
             h.service.script(kAccountPath, StandInResponse::error(401, "invalid_token", "No."));
         },
         "invalid_token: No. (401)", 2, 1, true},
        {"500 at once",
         [](auto& h) {
             // A single answer is enough, because a server error is neither retried nor met with a
             // refresh.
             h.service.script(kAccountPath, StandInResponse::error(500, "server_error", "Down."));
         },
         "server_error: Down. (500)", 1, 0, true},
        {"sign-out between the reads",
         [](auto& h) {
             h.service.handle(kAccountPath, [&h](const RecordedRequest& r) {
                 // The answer is made before the session is deleted, so the request itself
                 // succeeds and the loss shows only when the session is read again.
                 auto answer = h.service.tokens().account(r);
                 (void)delete_session(kServerId);
                 return answer;
             });
         },
         "invalid_token: The desktop session is missing.", 1, 0, false},
        {"a refresh by another caller keeps the session id",
         [](auto& h) {
             h.service.handle(kAccountPath, [&h](const RecordedRequest& r) {
                 // The token changes while the request is under way but the session id does not,
                 // so the account is accepted without a second request.
                 auto answer = h.service.tokens().account(r);
                 (void)refresh_access_token(kServerId, r.bearer());
                 return answer;
             });
         },
         "account a1", 1, 1, true},
        {"a new sign-in during both attempts",
         [](auto& h) {
             // The handler stays installed and runs for both requests, so each attempt ends with a
             // different session from the one it began with. After the second the call gives up
             // with session_changed.
             h.service.handle(kAccountPath, [&h](const RecordedRequest& r) {
                 auto answer = h.service.tokens().account(r);
                 h.store_session();
                 return answer;
             });
         },
         "session_changed: The desktop session changed while loading the account. Try again.", 2, 0,
         true},
        {"another user's account",
         [](auto& h) {
             // The stored session belongs to a1, so an account b2 is a mismatch, and the session
             // is dropped.
             h.service.script(kAccountPath, StandInResponse::data(testing::test_account("b2")));
         },
         "account_changed: The desktop account did not match the active session.", 1, 0, false},
        {"unreachable",
         [](auto& h) {
             StandInResponse closed;
             // Closing the connection before any answer gives an error without a status, and the
             // session is kept.
             closed.close = StandInResponse::Close::before_answer;
             h.service.script(kAccountPath, closed);
         },
         "network_unavailable: The desktop account could not be loaded.", 1, 0, true},
        {"blank account id",
         [](auto& h) {
             Json blank = testing::test_account("a1");
             // An account with a blank id is an invalid answer, not another user's account, so the
             // session stays.
             blank["id"] = "  ";
             h.service.script(kAccountPath, StandInResponse::data(blank));
         },
         "invalid_response: The desktop account identifier is missing.", 1, 0, true},
    };
    for (const auto& c : cases) {
        // A new harness for each row starts the request counts from zero and discards scripts and
        // sessions left by the row before.
        testing::DesktopClientHarness h;
        h.store_session();
        c.serve(h);
        auto account = get_desktop_account(kServerId);
        EXPECT_EQ(outcome(account), c.outcome) << c.name;
        EXPECT_EQ(h.service.requests(kAccountPath).size(), c.account_requests) << c.name;
        EXPECT_EQ(h.service.requests(kTokenPath).size(), c.refreshes) << c.name;
        EXPECT_EQ(h.stored().has_value(), c.session_kept) << c.name;
    }
}

TEST(AccountLoading, WithoutASession) {
    testing::DesktopClientHarness h;
    EXPECT_EQ(outcome(get_desktop_account(kServerId)),
              "invalid_token: The desktop session is missing.");
    EXPECT_EQ(outcome(get_desktop_account("quendle")),
              "unsupported_profile: The selected server profile is not supported.");
    // Both refusals are decided locally: neither the missing session nor the unsupported profile
    // causes a request.
    EXPECT_TRUE(h.service.requests().empty());
}

}  // namespace
}  // namespace quendle::desktop_auth
