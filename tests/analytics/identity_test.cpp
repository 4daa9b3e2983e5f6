/*
 * Checks how an identity moves between anonymous ids and accounts, and when its owner token stops
 * resolving. One test looks at a newly created identity; the other walks a single identity through
 * a chain of binds and compares it with a copy taken before each step.
 */
#include "analytics/identity.h"

#include <gtest/gtest.h>

#include "common/encoding.h"

namespace quendle::analytics::identity {
namespace {

TEST(Identity, NewIsAnonymousWithItsOwnOwnerToken) {
    const Identity id = Identity::create();
    // "anon:" takes 5 bytes and the UUID 36, which gives 41 and explains the substr(5) below.
    EXPECT_EQ(id.distinct_id.size(), 41u);
    EXPECT_TRUE(id.distinct_id.starts_with("anon:"));
    EXPECT_TRUE(is_uuid(id.distinct_id.substr(5)));
    EXPECT_TRUE(is_uuid(id.owner));
    EXPECT_NE(id.owner, id.distinct_id.substr(5));
    EXPECT_FALSE(id.authenticated);
}

TEST(Identity, Transitions) {
    struct Step {
        const char* name;
        std::optional<std::string> next;
        bool yields_previous_anonymous_id;
        bool owner_changes;
        bool authenticated;
    };
    // Order matters: each row starts from the state the row above left behind, and nullopt stands
    // for signing out. The id to alias comes back just on the way from anonymous to an account;
    // going from A to B returns nothing, so the two accounts are not joined.
    const Step steps[] = {
        {"anonymous signed out again: nothing changes", std::nullopt, false, false, false},
        {"anonymous to A: the anonymous id to alias", "tamselflow:a", true, true, true},
        {"A again: nothing changes", "tamselflow:a", false, false, true},
        {"A to B: no alias", "tamselflow:b", false, true, true},
        {"B to anonymous: a new anonymous id", std::nullopt, false, true, false},
    };
    Identity id = Identity::create();
    for (const auto& step : steps) {
        const Identity before = id;
        const auto previous = id.bind(step.next);
        EXPECT_EQ(previous.has_value(), step.yields_previous_anonymous_id) << step.name;
        if (previous) {
            EXPECT_EQ(*previous, before.distinct_id) << step.name;
        }
        EXPECT_EQ(id.owner != before.owner, step.owner_changes) << step.name;
        EXPECT_EQ(id.authenticated, step.authenticated) << step.name;
        if (step.next) {
            EXPECT_EQ(id.distinct_id, *step.next) << step.name;
        } else if (step.owner_changes) {
            EXPECT_NE(id.distinct_id, before.distinct_id) << step.name;
            EXPECT_TRUE(id.distinct_id.starts_with("anon:")) << step.name;
        }
        // A token handed out before a change no longer resolves; no token always does.
        EXPECT_EQ(id.resolve(before.owner).has_value(), !step.owner_changes) << step.name;
        EXPECT_EQ(id.resolve(std::nullopt), id.distinct_id) << step.name;
        EXPECT_EQ(id.resolve(id.owner), id.distinct_id) << step.name;
    }
}

}  // namespace
}  // namespace quendle::analytics::identity
