/*
 * Tests the in-memory store of pending results without files or windows. An entry begins as a
 * reservation or a regeneration request, is filled and finished by updates, and leaves by
 * acknowledgement or release. One counter numbers both generations and revisions, so the order of
 * calls decides the expected values. Small helpers turn outcomes into short text, which lets a
 * table compare successes, misses and errors alike.
 */
#include "dictation_state/pending_results.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/encoding.h"

namespace quendle::dictation_state {
namespace {

// Shows what the counter tests care about, for example "gen=1 rev=5 final". An update that found
// no entry gives "none".
std::string numbers(const std::optional<PendingResult>& r) {
    if (!r) return "none";
    return "gen=" + std::to_string(r->generation) + " rev=" + std::to_string(r->revision) +
           (r->final ? " final" : "") + (r->regenerated ? " regenerated" : "");
}

// Any error other than Busy is shown as "Full".
std::string numbers(const Result<PendingResult, PendingError>& r) {
    if (r) return numbers(std::optional<PendingResult>(r.value()));
    return r.error() == PendingError::Busy ? "Busy" : "Full";
}

std::string reserve(PendingResults& p, std::uint64_t session) {
    auto reserved = p.reserve("a", session, 1);
    if (!reserved) return "Full";
    // A new reservation is appended, so the last entry is the one just made.
    return numbers(std::optional<PendingResult>(p.results().back()));
}

// Leaves generation, revision and producer id to the store, which sets them when it accepts the
// request.
PendingResult regeneration_request(const std::string& scope, const std::string& result_id) {
    PendingResult r = PendingResults::blank(scope, 0, 7);
    r.result_id = result_id;
    r.mode = "assistant";
    r.transcript = "question";
    return r;
}

// Gives the entry a result id and a transcript but does not make it final, so it can be listed but
// not yet acknowledged.
void fill(PendingResult& r) {
    r.result_id = "r1";
    r.transcript = "hello";
}

void finish(PendingResult& r) {
    r.final = true;
}

TEST(PendingResults, OneCounterNumbersGenerationsAndRevisions) {
    struct Step {
        const char* name;
        std::function<std::string(PendingResults&)> act;
        std::string expected;
    };
    // The steps share one counter, and failed calls use it up too. Values 1 and 2 go to the
    // reservation and first update, 3 to a miss, 4 to the second reservation and 5 to the final
    // update. The regeneration takes 6 and 7, the busy one 8 and 9, and another miss 10. Finishing
    // takes 11 and the outdated generation 12, so the next value is 13. Adding or moving a step
    // shifts all later numbers.
    const Step steps[] = {
        {"reservation", [](auto& p) { return reserve(p, 1); }, "gen=1 rev=0"},
        {"first update", [](auto& p) { return numbers(p.update_session(1, fill)); }, "gen=1 rev=2"},
        {"update that finds nothing uses one value",
         [](auto& p) { return numbers(p.update_session(9, fill)); }, "none"},
        {"second reservation", [](auto& p) { return reserve(p, 2); }, "gen=4 rev=0"},
        {"final update", [](auto& p) { return numbers(p.update_session(1, finish)); },
         "gen=1 rev=5 final"},
        {"regeneration",
         [](auto& p) { return numbers(p.begin_regeneration(regeneration_request("a", "r1"))); },
         "gen=6 rev=7 regenerated"},
        {"busy regeneration uses two values",
         [](auto& p) { return numbers(p.begin_regeneration(regeneration_request("a", "r1"))); },
         "Busy"},
        {"the recording's updates no longer reach a regenerated entry",
         [](auto& p) { return numbers(p.update_session(1, finish)); }, "none"},
        {"regeneration finished",
         [](auto& p) { return numbers(p.update_generation("a", "r1", 6, finish)); },
         "gen=6 rev=11 final regenerated"},
        {"an older generation finds nothing",
         [](auto& p) { return numbers(p.update_generation("a", "r1", 1, finish)); }, "none"},
        {"next value", [](auto& p) { return std::to_string(p.next()); }, "13"},
    };
    PendingResults pending;
    for (const auto& step : steps) EXPECT_EQ(step.act(pending), step.expected) << step.name;
}

TEST(PendingResults, BusyLeavesTheEntryAsItWas) {
    PendingResults pending;
    ASSERT_TRUE(pending.begin_regeneration(regeneration_request("a", "r1")).ok());
    // A copy, so the comparison at the end can show a change in any compared field, including
    // generation and revision.
    const PendingResult before = pending.results().front();
    auto busy = pending.begin_regeneration(regeneration_request("a", "r1"));
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error(), PendingError::Busy);
    ASSERT_EQ(pending.results().size(), 1u);
    EXPECT_EQ(pending.results().front(), before);
}

TEST(PendingResults, TheThirtyThirdEntryIsRefused) {
    PendingResults pending;
    for (std::uint64_t session = 1; session <= 32; ++session) {
        // Each entry has a scope of its own, which shows that the limit of 32 applies to the whole
        // store and not to one scope.
        ASSERT_TRUE(pending.reserve("other-" + std::to_string(session), session, 1).ok())
            << session;
    }
    auto refused = pending.reserve("a", 33, 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), PendingError::Full);
    // This result is not in memory, so regenerating it would need a new entry and meets the same
    // limit.
    auto regeneration = pending.begin_regeneration(regeneration_request("a", "r-unknown"));
    ASSERT_FALSE(regeneration.ok());
    EXPECT_EQ(regeneration.error(), PendingError::Full);
    EXPECT_EQ(pending.results().size(), 32u);
}

TEST(PendingResults, RegeneratingAResultNoLongerInMemoryAddsTheRequest) {
    PendingResults pending;
    auto added = pending.begin_regeneration(regeneration_request("a", "r9"));
    ASSERT_TRUE(added.ok());
    // The request came without this store's producer id; the store filled it in.
    EXPECT_EQ(added.value().producer_id, pending.producer_id());
    // A regeneration takes two values from the counter, here the first two of a new store: 1 for
    // the generation and 2 for the revision.
    EXPECT_EQ(numbers(added), "gen=1 rev=2 regenerated");
    EXPECT_EQ(added.value().transcript, "question");
    EXPECT_EQ(pending.pending_for("a").size(), 1u);
}

TEST(PendingResults, AcknowledgeNeedsAllFiveValuesAndAFinalEntry) {
    PendingResults pending;
    ASSERT_TRUE(pending.reserve("a", 1, 1).ok());
    // Kept for its revision, 2. Finishing the entry below raises that to 3, so this copy later
    // stands for an outdated state.
    const PendingResult open = *pending.update_session(1, fill);
    const std::string producer = pending.producer_id();
    EXPECT_FALSE(pending.acknowledge("a", "r1", open.generation, open.revision, producer))
        << "not final";
    EXPECT_EQ(pending.results().size(), 1u);

    const PendingResult done = *pending.update_session(1, finish);
    struct Case {
        const char* name;
        const char* scope;
        const char* result_id;
        std::uint64_t generation;
        std::uint64_t revision;
        std::string producer;
        bool removed;
    };
    // The order matters, because all rows work on one entry. The first four each get one value
    // wrong and must leave it in place; the fifth matches and removes it, so the same values fail
    // in the sixth.
    const Case cases[] = {
        {"another scope", "b", "r1", done.generation, done.revision, producer, false},
        {"another result", "a", "r2", done.generation, done.revision, producer, false},
        {"an older revision", "a", "r1", done.generation, open.revision, producer, false},
        {"another producer", "a", "r1", done.generation, done.revision, uuid_v4(), false},
        {"exactly the final state", "a", "r1", done.generation, done.revision, producer, true},
        {"already acknowledged", "a", "r1", done.generation, done.revision, producer, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pending.acknowledge(c.scope, c.result_id, c.generation, c.revision, c.producer),
                  c.removed)
            << c.name;
    }
    EXPECT_TRUE(pending.results().empty());
}

TEST(PendingResults, ReleasingAndFinishingUnselectedDictations) {
    PendingResults pending;
    ASSERT_TRUE(pending.reserve("a", 1, 1).ok());  // stays unfilled
    ASSERT_TRUE(pending.reserve("a", 2, 1).ok());
    ASSERT_TRUE(pending.update_session(2, [](PendingResult& r) {
        fill(r);
        r.output = "Hello.";
        r.polish_status = polish::PolishStatus::succeeded;
        r.polish_style = polish::PolishStyle::formal;
    }));
    ASSERT_TRUE(pending.reserve("a", 3, 1).ok());
    // This entry gets a result id but no transcript, which is enough to keep it from being
    // released below.
    ASSERT_TRUE(pending.update_session(3, [](PendingResult& r) { r.result_id = "r3"; }));

    // Session 1 has no transcript to keep, so the entry is removed and there is nothing to return.
    EXPECT_EQ(pending.finish_unselected(1, std::nullopt), std::nullopt)
        << "no transcript: released";
    pending.release_session(3);
    EXPECT_EQ(pending.results().size(), 2u) << "an entry with a result id stays";

    // Session 2 has a transcript, so it is finalised instead of removed. Output and polish details
    // are cleared, the transcript stays, and the given code becomes the output error.
    auto finished = pending.finish_unselected(2, Coded("canceled"));
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->final);
    EXPECT_EQ(finished->delivery, Delivery::not_inserted);
    EXPECT_EQ(finished->output, std::nullopt);
    EXPECT_EQ(finished->polish_status, polish::PolishStatus::not_requested);
    EXPECT_EQ(finished->polish_style, std::nullopt);
    EXPECT_EQ(finished->output_error, Coded("canceled"));
    EXPECT_EQ(finished->transcript, "hello");
}

TEST(PendingResults, ListingAndUnsavedText) {
    PendingResults pending;
    ASSERT_TRUE(pending.reserve("a", 1, 1).ok());
    ASSERT_TRUE(pending.reserve("a", 2, 1).ok());
    ASSERT_TRUE(pending.update_session(2, fill));
    ASSERT_TRUE(pending.reserve("b", 3, 1).ok());
    ASSERT_TRUE(pending.update_session(3, fill));

    auto listed = pending.pending_for("a");
    ASSERT_EQ(listed.size(), 1u) << "unfilled reservations are never shown";
    EXPECT_EQ(listed.front().session_id, 2u);
    EXPECT_FALSE(pending.session_has_unsaved_text("a", 1));
    EXPECT_TRUE(pending.session_has_unsaved_text("a", 2));
    // Session 3 does have text, but under scope "b"; asking with scope "a" must not find it.
    EXPECT_FALSE(pending.session_has_unsaved_text("a", 3));
}

TEST(PendingResults, OneProducerIdPerProcess) {
    PendingResults one;
    PendingResults other;
    ASSERT_TRUE(one.reserve("a", 1, 1).ok());
    // A second scope in the same store still gets the same producer id, whereas a second store has
    // one of its own.
    ASSERT_TRUE(one.reserve("b", 2, 1).ok());
    EXPECT_TRUE(is_uuid(one.producer_id()));
    EXPECT_EQ(one.results()[0].producer_id, one.producer_id());
    EXPECT_EQ(one.results()[1].producer_id, one.producer_id());
    EXPECT_NE(one.producer_id(), other.producer_id());
}

}  // namespace
}  // namespace quendle::dictation_state
