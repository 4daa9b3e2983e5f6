/*
 * Checks that a change to stored credentials runs only while the token it was meant for is still
 * the current one. Each operation gets a reader for the current token and an action, and returns
 * false without acting when the token has been replaced meanwhile.
 */
#include <gtest/gtest.h>

#include "desktop_auth/legacy_session.h"

namespace quendle::desktop_auth {
namespace {

TEST(CredentialSync, ActionsRunOnlyForTheCurrentToken) {
    struct Case {
        const char* name;
        // Wraps operations with different parameters in one signature, so a single loop can drive
        // them all. The update case ignores the reader.
        std::function<bool(CredentialSync&, const CredentialSync::Reader&,
                           const CredentialSync::Action&)>
            run;
        std::optional<std::string> current;
        bool ran;
    };
    using R = const CredentialSync::Reader&;
    using A = const CredentialSync::Action&;
    // A missing expected token means "whatever is current" for delete and reject, so these run
    // even with no record. Replace names a token and needs a record holding it: "t1" against no
    // record does nothing.
    const Case cases[] = {
        {"update always", [](CredentialSync& s, R, A a) { return s.update(a); }, std::nullopt,
         true},
        {"replace, same token",
         [](CredentialSync& s, R r, A a) { return s.replace_if_current("t1", r, a); }, "t1", true},
        {"replace, other token",
         [](CredentialSync& s, R r, A a) { return s.replace_if_current("t1", r, a); }, "t2", false},
        {"replace, no record",
         [](CredentialSync& s, R r, A a) { return s.replace_if_current("t1", r, a); }, std::nullopt,
         false},
        {"delete without a token",
         [](CredentialSync& s, R r, A a) { return s.delete_if_current(std::nullopt, r, a); },
         std::nullopt, true},
        {"delete, other token",
         [](CredentialSync& s, R r, A a) { return s.delete_if_current("t1", r, a); }, "t2", false},
        {"reject the current token",
         [](CredentialSync& s, R r, A a) { return s.reject_if_current("t1", r, a); }, "t1", true},
        {"reject a replaced token",
         [](CredentialSync& s, R r, A a) { return s.reject_if_current("t1", r, a); }, "t2", false},
        {"reject without a token",
         [](CredentialSync& s, R r, A a) { return s.reject_if_current(std::nullopt, r, a); },
         std::nullopt, true},
    };
    for (const auto& c : cases) {
        CredentialSync sync;
        bool acted = false;
        const bool ran = c.run(
            sync, [&] { return c.current; },
            [&] {
                // Recorded apart from the return value, to show that a refused operation did not
                // touch anything rather than just returning false.
                acted = true;
                return true;
            });
        EXPECT_EQ(ran, c.ran) << c.name;
        EXPECT_EQ(acted, c.ran) << c.name;
    }
    CredentialSync sync;
    // The action ran and its false is passed on. A false result therefore means either "not
    // current" or "the action failed".
    EXPECT_FALSE(sync.update([] { return false; })) << "the action's own answer";
}

TEST(CredentialSync, RejectionTargets) {
    EXPECT_TRUE(rejection_targets_current(std::nullopt, std::nullopt));
    // The first argument is the rejected token, the second the current one. A rejection that names
    // no token hits any current one, while a named token must be equal to it.
    EXPECT_TRUE(rejection_targets_current(std::nullopt, "t1"));
    EXPECT_TRUE(rejection_targets_current("t1", "t1"));
    EXPECT_FALSE(rejection_targets_current("t1", "t2"));
    EXPECT_FALSE(rejection_targets_current("t1", std::nullopt));
}

}  // namespace
}  // namespace quendle::desktop_auth
