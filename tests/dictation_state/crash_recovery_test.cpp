// A dictation process killed before the main page saved its result: the next
// process finds the result on disk, finalised, and deletes it once the page
// acknowledges exactly that state.

#include <gtest/gtest.h>

#include <sstream>

#include "results_fixture.h"
#include "support/killed_helper.h"

namespace quendle::dictation_state {
namespace {

using testing::ResultsFixture;

struct Killed {
    std::string producer_id;
    std::uint64_t revision = 0;
};

// Starts the writer and kills it once its file is written.
Killed record_and_kill(const std::string& directory, const std::string& scope,
                       const std::string& result_id) {
    const auto run = quendle::testing::run_until_first_line_then_kill(
        {QUENDLE_PENDING_RESULT_WRITER, directory, scope, result_id});
    EXPECT_TRUE(run.killed);
    Killed killed;
    std::istringstream(run.first_line) >> killed.producer_id >> killed.revision;
    return killed;
}

TEST(CrashRecovery, AKilledProcesssDictationIsListedFinalisedAndDeletedOnItsAcknowledgement) {
    ResultsFixture next;  // the process that starts after the crash
    const Killed killed = record_and_kill(next.data.path(), "s1", "crash-1");
    ASSERT_FALSE(killed.producer_id.empty()) << "the writer printed nothing";
    ASSERT_NE(killed.producer_id, next.pending.lock()->producer_id());
    ASSERT_EQ(next.pending_files().size(), 1u);

    next.open_gate("s1");
    auto listed =
        next.app->call("main", "list_pending_dictation_results", {{"localScopeId", "s1"}});
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    ASSERT_EQ(listed.value.size(), 1u);
    const Json& r = listed.value[0];
    EXPECT_EQ(r["producerId"], killed.producer_id);
    EXPECT_EQ(r["resultId"], "crash-1");
    EXPECT_EQ(r["transcript"], "kept through a crash");
    EXPECT_EQ(r["final"], true);
    EXPECT_EQ(r["delivery"], "not_inserted");
    EXPECT_EQ(r["output"], nullptr);
    EXPECT_EQ(r["revision"], killed.revision + 1);

    Json ack = {{"localScopeId", "s1"},
                {"resultId", "crash-1"},
                {"generation", r["generation"]},
                {"revision", killed.revision},
                {"producerId", killed.producer_id}};
    auto stale = next.app->call("main", "ack_dictation_result", ack);
    EXPECT_EQ(stale.value, false) << "the state before the crash is not the one on disk";
    EXPECT_EQ(next.pending_files().size(), 1u);

    ack["revision"] = r["revision"];
    auto exact = next.app->call("main", "ack_dictation_result", ack);
    EXPECT_EQ(exact.value, true);
    EXPECT_TRUE(next.pending_files().empty());
}

}  // namespace
}  // namespace quendle::dictation_state
