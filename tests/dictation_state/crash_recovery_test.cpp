// A dictation process killed before the main page saved its result: the next
// process finds the result on disk, finalised, and deletes it once the page
// acknowledges exactly that state.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "results_fixture.h"

namespace quendle::dictation_state {
namespace {

using testing::ResultsFixture;

struct Killed {
    std::string producer_id;
    std::uint64_t revision = 0;
};

// Starts the writer, waits for the line it prints once its file is written,
// then kills it with SIGKILL.
Killed record_and_kill(const std::string& directory, const std::string& scope,
                       const std::string& result_id) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(QUENDLE_PENDING_RESULT_WRITER, QUENDLE_PENDING_RESULT_WRITER, directory.c_str(),
                scope.c_str(), result_id.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    Killed killed;
    std::istringstream(line) >> killed.producer_id >> killed.revision;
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
