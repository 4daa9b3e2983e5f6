/*
 * Checks how a DictationStateStore accepts, hands out and drops its current snapshot. A snapshot
 * goes in through publish, which refuses it or returns it with the next sequence number. It comes
 * out through current, query or query_capsule, and acknowledge removes it once its session has
 * reached a terminal phase. Two tests run tables of cases with a fresh store for each row; the
 * other two walk one store through steps whose order matters.
 */
#include "dictation_state/store.h"

#include <gtest/gtest.h>

namespace quendle::dictation_state {
namespace {

// Leaving out the scope gives an owner-less snapshot, which query_capsule judges by other rules
// than an owned one. The epoch is passed as text because that is how a snapshot carries it, so a
// case can also offer text that is no number.
DictationSnapshot offer(std::uint64_t session, Phase phase, std::string epoch,
                        std::optional<std::string> scope = std::nullopt) {
    DictationSnapshot s = DictationSnapshot::create(session, "dictation", phase);
    s.auth_epoch = std::move(epoch);
    s.local_scope_id = std::move(scope);
    return s;
}

TEST(DictationStateStore, PublishSequences) {
    struct Offer {
        std::uint64_t session;
        Phase phase;
        const char* epoch;
        std::uint64_t seq;  // 0: refused
    };
    struct Case {
        const char* name;
        std::vector<Offer> offers;
    };
    // Offers within a case build on each other. In the epoch case, session 4 with epoch "2" is
    // refused for its older session but still lifts the highest epoch to 2, so session 6 with
    // epoch "1" is refused although its session is newer. Refused offers use up no number: after
    // canceled takes 1 and two refusals, the idle reset gets 2.
    const Case cases[] = {
        {"seq rises by exactly one across sessions",
         {{1, Phase::recording, "1", 1},
          {2, Phase::recording, "1", 2},
          {2, Phase::result, "1", 3}}},
        {"canceled stays canceled for the same session and epoch",
         {{5, Phase::canceled, "2", 1},
          {5, Phase::recording, "2", 0},
          {5, Phase::result, "2", 0},
          {5, Phase::idle, "2", 2}}},
        {"canceled does not hold another epoch text",
         {{5, Phase::canceled, "2", 1}, {5, Phase::recording, "3", 2}}},
        {"an older session cannot overwrite a newer one but may reset it",
         {{5, Phase::recording, "1", 1}, {4, Phase::result, "1", 0}, {4, Phase::idle, "1", 2}}},
        {"a refused offer still raises the highest epoch",
         {{5, Phase::recording, "1", 1},
          {4, Phase::result, "2", 0},
          {6, Phase::recording, "1", 0}}},
        {"an older epoch is refused even for an idle reset",
         {{1, Phase::recording, "2", 1}, {1, Phase::idle, "1", 0}}},
        {"an unparsable epoch counts as 0",
         {{1, Phase::preparing, "abc", 1},
          {1, Phase::recording, "1", 2},
          {2, Phase::preparing, "abc", 0}}},
    };
    for (const auto& c : cases) {
        DictationStateStore store;
        for (std::size_t i = 0; i < c.offers.size(); ++i) {
            const Offer& o = c.offers[i];
            auto accepted = store.publish(offer(o.session, o.phase, o.epoch));
            // Accepted numbers start at 1, so 0 is free to stand for a refusal.
            EXPECT_EQ(accepted ? accepted->seq : 0, o.seq) << c.name << ", offer " << i;
            if (accepted) {
                // The returned snapshot must equal the stored one in full, its sequence number
                // included.
                EXPECT_EQ(store.current(), accepted) << c.name << ", offer " << i;
            }
        }
    }
}

TEST(DictationStateStore, CapsuleQuery) {
    auto owner_less = [](Phase phase, const char* epoch) { return offer(7, phase, epoch); };
    auto with_transcript = [](DictationSnapshot s) {
        s.transcript = "hello";
        return s;
    };
    auto with_result_id = [](DictationSnapshot s) {
        s.result_id = "r-1";
        return s;
    };
    struct Case {
        const char* name;
        std::optional<DictationSnapshot> current;
        std::optional<std::string> scope;
        std::uint64_t epoch;
        bool found;
    };
    // An owned snapshot needs both its scope and its epoch to match. An owner-less one is found
    // with or without a gate scope, but here just for error, preparing and canceled, at the asked
    // epoch, and without a transcript or result id, so dictated content with no known owner is not
    // shown.
    const Case cases[] = {
        {"nothing published", std::nullopt, "a", 2, false},
        {"own snapshot", offer(7, Phase::recording, "2", "a"), "a", 2, true},
        {"another account's snapshot", offer(7, Phase::result, "2", "b"), "a", 2, false},
        {"owned snapshot without a gate scope", offer(7, Phase::error, "2", "a"), std::nullopt, 2,
         false},
        {"own snapshot of another epoch", offer(7, Phase::result, "1", "a"), "a", 2, false},
        {"owner-less error", owner_less(Phase::error, "2"), "a", 2, true},
        {"owner-less error without a gate scope", owner_less(Phase::error, "2"), std::nullopt, 2,
         true},
        {"owner-less preparing", owner_less(Phase::preparing, "2"), "a", 2, true},
        {"owner-less canceled", owner_less(Phase::canceled, "2"), "a", 2, true},
        {"owner-less recording", owner_less(Phase::recording, "2"), "a", 2, false},
        {"owner-less result", owner_less(Phase::result, "2"), "a", 2, false},
        {"owner-less error with a transcript", with_transcript(owner_less(Phase::error, "2")), "a",
         2, false},
        {"owner-less error with a result id", with_result_id(owner_less(Phase::error, "2")), "a", 2,
         false},
        {"owner-less error of an older epoch", owner_less(Phase::error, "1"), "a", 2, false},
    };
    for (const auto& c : cases) {
        DictationStateStore store;
        // The row without a snapshot queries an empty store. For the others a refused publish must
        // stop the test, or a "not found" row would pass for the wrong reason.
        if (c.current) {
            ASSERT_TRUE(store.publish(*c.current)) << c.name;
        }
        auto found = store.query_capsule(c.scope, c.epoch);
        EXPECT_EQ(found.has_value(), c.found) << c.name;
        if (found) {
            EXPECT_EQ(found, store.current()) << c.name;
        }
    }
}

TEST(DictationStateStore, AcknowledgeOnlyATerminalPhaseOfThatSession) {
    DictationStateStore store;
    ASSERT_TRUE(store.publish(offer(3, Phase::transcribing, "1", "a")));
    EXPECT_FALSE(store.acknowledge(3));
    // The refused acknowledge must leave the running session's snapshot in place.
    ASSERT_TRUE(store.query("a", 1));

    ASSERT_TRUE(store.publish(offer(3, Phase::result, "1", "a")));
    EXPECT_FALSE(store.acknowledge(2));
    EXPECT_TRUE(store.acknowledge(3));
    EXPECT_FALSE(store.query("a", 1));
    // The first acknowledge already removed the snapshot, so a repeat finds nothing and reports
    // false.
    EXPECT_FALSE(store.acknowledge(3));
}

TEST(DictationStateStore, LatestEpoch) {
    DictationStateStore store;
    EXPECT_EQ(store.latest_epoch(), std::nullopt);
    ASSERT_TRUE(store.publish(offer(1, Phase::recording, "abc")));
    // Text that is no number orders as 0 in publish, yet here it reads as no epoch at all, not as
    // 0.
    EXPECT_EQ(store.latest_epoch(), std::nullopt);
    ASSERT_TRUE(store.publish(offer(1, Phase::recording, "3")));
    EXPECT_EQ(store.latest_epoch(), 3u);
}

}  // namespace
}  // namespace quendle::dictation_state
