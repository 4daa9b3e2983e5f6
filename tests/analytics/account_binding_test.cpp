/*
 * Checks which account bindings are accepted and how a pending slot changes as bindings, completed
 * sign-ins and sign-outs arrive. No service is passed to these calls, so their effect is read back
 * from the slot through pending_of. The second test is one continuous sequence: its steps rely on
 * the state left by the ones before, so they cannot be reordered.
 */
#include "analytics/service/account_binding.h"

#include <gtest/gtest.h>

#include "common/encoding.h"

namespace quendle::analytics::service {
namespace {

// Returns a copy of the entry, so a value read earlier stays as it was when the slot changes
// later.
std::optional<PendingAccount> pending_of(PendingAccountSlot& slot) {
    return slot.with([](const std::optional<PendingAccount>& entry) { return entry; });
}

TEST(AccountBinding, ValidBindings) {
    struct Case {
        const char* name;
        const char* server_id;
        std::string account_id;
        bool valid;
    };
    const Case cases[] = {
        {"letters, digits, dash and underscore", "tamselflow", "Ab-9_z", true},
        {"128 bytes", "tamselflow", std::string(128, 'a'), true},
        {"129 bytes", "tamselflow", std::string(129, 'a'), false},
        {"empty", "tamselflow", "", false},
        {"full stop", "tamselflow", "a.b", false},
        {"at sign", "tamselflow", "a@b", false},
        {"space", "tamselflow", "a b", false},
        {"non-ASCII letter", "tamselflow", "é", false},
        {"another server namespace", "quendle", "a1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid_binding(c.server_id, c.account_id), c.valid) << c.name;
        // A fresh slot for each case; an entry left by an accepted binding would make the next
        // refused one look bound.
        PendingAccountSlot slot;
        bind_account_profile(c.server_id, c.account_id, "scope", "a@example.com", Json::object(),
                             slot);
        EXPECT_EQ(pending_of(slot).has_value(), c.valid) << c.name;
    }
}

TEST(AccountBinding, PendingBindingWithoutAService) {
    PendingAccountSlot slot;
    // Completing a sign-in before any binding must not create an entry.
    auth_completed(slot);
    EXPECT_FALSE(pending_of(slot).has_value()) << "nothing pending: the event is lost";

    const Json attribution = {{"first", Json::object()}, {"latest", {{"utm_source", "x"}}}};
    bind_account_profile("tamselflow", "a1", "scope-a", "a1@example.com", attribution, slot);
    auto entry = pending_of(slot);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->server_id, "tamselflow");
    EXPECT_EQ(entry->account_id, "a1");
    EXPECT_EQ(entry->scope, "scope-a");
    EXPECT_EQ(entry->email, "a1@example.com");
    EXPECT_EQ(entry->attribution, attribution);
    EXPECT_FALSE(entry->operation_id.has_value());

    // Each completed sign-in writes a new operation id into the pending entry, replacing the one
    // before.
    auth_completed(slot);
    const auto first = pending_of(slot)->operation_id;
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(is_uuid(*first));
    auth_completed(slot);
    const auto second = pending_of(slot)->operation_id;
    EXPECT_NE(second, first) << "only the later operation id is kept";

    // Rebinding the same account replaces the attribution with the new, empty one but leaves the
    // operation id alone.
    bind_account_profile("tamselflow", "a1", "scope-a", "a1@example.com", Json::object(), slot);
    EXPECT_EQ(pending_of(slot)->operation_id, second) << "same account keeps it";
    EXPECT_EQ(pending_of(slot)->attribution, Json::object());
    bind_account_profile("tamselflow", "b2", "scope-b", "b2@example.com", Json::object(), slot);
    EXPECT_FALSE(pending_of(slot)->operation_id.has_value()) << "another account drops it";

    // The account id is well formed here; the server id alone causes the refusal, and the entry
    // for b2 survives.
    bind_account_profile("quendle", "c3", "scope-c", "c3@example.com", Json::object(), slot);
    EXPECT_EQ(pending_of(slot)->account_id, "b2") << "an invalid binding changes nothing";

    sign_out(slot);
    EXPECT_FALSE(pending_of(slot).has_value());
}

}  // namespace
}  // namespace quendle::analytics::service
