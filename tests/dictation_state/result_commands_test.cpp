/*
 * Calls the dictation result commands as the main and overlay windows would, and checks success
 * flag, reply and emitted events. The fixture supplies the app, the account gate, the auth epoch
 * and the pending and published state; a test opens the gate for an account, records or publishes
 * something, then hands a table of calls to one runner. Rows run in order against the same state,
 * so an acknowledgement decides what later rows see. Pending results are backed by encrypted files
 * and listed to the main window only, while the published snapshot can be queried from both.
 */
#include "dictation_state/result_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "config/windows.h"
#include "dictation_state/pending_store.h"
#include "results_fixture.h"

namespace quendle::dictation_state {
namespace {

using testing::Events;
using testing::ResultsFixture;

class ResultCommands : public ::testing::Test, public ResultsFixture {
  public:
    // A final dictation of the gate's account, saved and announced.
    PendingResult final_dictation(std::uint64_t session, const std::string& result_id) {
        // The session is reserved before anything is recorded for it, under the same scope and
        // epoch. EXPECT is used because a failing ASSERT returns without a value, which does not
        // compile in a function that returns a record.
        EXPECT_TRUE(pending.lock()->reserve("s1", session, epoch.get()));
        NativeUpdate u;
        u.result_id = result_id;
        u.transcript = "hello";
        u.delivery = Delivery::inserted;
        EXPECT_TRUE(record_pending(*app, {"s1", server_id, epoch.get()}, session,
                                   RecordingMode::dictation, 800, "en", Phase::result, u, ctx));
        (void)new_events("main");
        // Returns the record as stored, not the update that was sent in: an acknowledgement needs
        // the generation, revision and producer id that recording gave it.
        return pending.lock()->pending_for("s1").back();
    }

    // Session 5 is the id that the acknowledging calls name. The epoch is read at the time of the
    // call and carried as a decimal string.
    void publish(const std::string& scope, Phase phase) {
        DictationSnapshot s;
        s.session_id = 5;
        s.mode = "dictation";
        s.phase = phase;
        s.local_scope_id = scope;
        s.auth_epoch = std::to_string(epoch.get());
        // A failing ASSERT leaves just the callback; the test itself would go on.
        state.with([&](DictationStateStore& store) { ASSERT_TRUE(store.publish(s)); });
    }
};

struct Call {
    const char* name;
    const char* window;
    const char* command;
    Json args;
    bool ok;
    // Holds the result when the call succeeds and the error value when it fails.
    Json reply;
    Events events;  // new events, the same in both windows
};

// Events are gathered after each call, so they are charged to the call that caused them; a row
// with an empty list also checks that a refusal or a query emits nothing.
void run(ResultsFixture& f, const std::vector<Call>& calls) {
    for (const auto& c : calls) {
        auto outcome = f.app->call(c.window, c.command, c.args);
        EXPECT_EQ(outcome.ok, c.ok) << c.name << ": " << outcome.value.dump();
        EXPECT_EQ(outcome.value, c.reply) << c.name;
        EXPECT_EQ(f.new_events("main"), c.events) << c.name;
        EXPECT_EQ(f.new_events("overlay"), c.events) << c.name;
    }
}

TEST_F(ResultCommands, ListingAndAcknowledgingPendingResults) {
    open_gate("s1");
    const PendingResult r = final_dictation(1, "r1");
    // Built from the recorded result, so it names the exact stored state. The variants below are
    // copies with one thing changed, and the record must survive them for the later exact
    // acknowledgement to reply true.
    const Json ack = {{"localScopeId", "s1"},
                      {"resultId", "r1"},
                      {"generation", r.generation},
                      {"revision", r.revision},
                      {"producerId", r.producer_id}};
    Json without_producer = ack;
    without_producer.erase("producerId");
    Json other_scope = ack;
    other_scope["localScopeId"] = "s2";
    Json sixth_key = ack;
    // Its revision is one above the pending one, as a supersession requires, so the unknown key
    // alone explains the refusal.
    sixth_key["supersededBy"] = {{"localScopeId", "s1"},        {"resultId", "r1"},
                                 {"producerId", r.producer_id}, {"generation", r.generation},
                                 {"revision", r.revision + 1},  {"extra", true}};
    // The event's payload leaves out the producer id, though the command needs it to delete
    // anything.
    const Json saved = {{"generation", r.generation},
                        {"localScopeId", "s1"},
                        {"resultId", "r1"},
                        {"revision", r.revision}};
    // A wrong window or an unreadable argument is an error, whereas a missing producer id, another
    // account or an already deleted record is a successful call that replies false. The exact
    // acknowledgement has to come after the refused ones, because it removes the record they are
    // tried against.
    run(*this,
        {
            {"listing from the overlay gets the main-window text",
             "overlay",
             "list_pending_dictation_results",
             {{"localScopeId", "s1"}},
             false,
             config::kMainWindowOnly,
             {}},
            {"listing another account",
             "main",
             "list_pending_dictation_results",
             {{"localScopeId", "s2"}},
             true,
             Json::array(),
             {}},
            {"listing the gate's account",
             "main",
             "list_pending_dictation_results",
             {{"localScopeId", "s1"}},
             true,
             Json::array({r.to_json()}),
             {}},
            {"acknowledging from the overlay",
             "overlay",
             "ack_dictation_result",
             ack,
             false,
             config::kMainWindowOnly,
             {}},
            {"no producer id", "main", "ack_dictation_result", without_producer, true, false, {}},
            {"another account", "main", "ack_dictation_result", other_scope, true, false, {}},
            {"a supersession with a sixth key is refused before the body",
             "main",
             "ack_dictation_result",
             sixth_key,
             false,
             shell::invalid_argument_error("ack_dictation_result", "supersededBy",
                                           "unknown field `extra`"),
             {}},
            {"the exact state",
             "main",
             "ack_dictation_result",
             ack,
             true,
             true,
             {{"capsule-result-saved", saved}}},
            {"nothing left to acknowledge", "main", "ack_dictation_result", ack, true, false, {}},
            {"nothing left to list",
             "main",
             "list_pending_dictation_results",
             {{"localScopeId", "s1"}},
             true,
             Json::array(),
             {}},
        });
    // Checks the directory as well as the replies, so a record dropped from memory but left on
    // disk would be noticed.
    EXPECT_TRUE(pending_files().empty());
}

TEST_F(ResultCommands, ListingFailsOnADamagedFileAndEmptiesOnAnAccountChange) {
    open_gate("s1");
    const PendingResult r = final_dictation(1, "r1");
    const std::string path =
        data /
        ("credentials/" + pending_namespace(server_id, true, "s1", r.producer_id, "r1") + ".enc");
    // Filler replaces the encrypted record. The listing has to report it although the same process
    // has just recorded the result, so it cannot be answered from memory alone.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(48, 'x');
    run(*this, {{"one damaged file fails the account's listing",
                 "main",
                 "list_pending_dictation_results",
                 {{"localScopeId", "s1"}},
                 false,
                 "invalid encrypted native result",
                 {}}});

    // The damaged file has to go first, or its error could hide the effect of the account change.
    std::filesystem::remove(path);
    // A copy is kept so that the wrapper can still return the real directory; a lambda that called
    // ctx.directory itself would recurse without end.
    const auto directory = ctx.directory;
    // The command asks for the directory while it is running, so the epoch moves on in the middle
    // of the call, which a bump made beforehand would not reproduce. The expected reply is an
    // empty list and not an error.
    ctx.directory = [&](shell::App& a) {
        epoch.bump();  // the account changes while the files are read
        return directory(a);
    };
    run(*this, {{"an account change meanwhile",
                 "main",
                 "list_pending_dictation_results",
                 {{"localScopeId", "s1"}},
                 true,
                 Json::array(),
                 {}}});
}

TEST_F(ResultCommands, DictationStateQueries) {
    open_gate("s1");
    publish("s1", Phase::recording);
    // Taken from the store so that the rows compare whole snapshots without repeating their
    // fields.
    const Json recording = state.lock()->current()->to_json();
    run(*this, {
                   {"the gate's account",
                    "overlay",
                    "get_dictation_state",
                    Json::object(),
                    true,
                    recording,
                    {}},
                   {"named as the gate's account",
                    "main",
                    "get_dictation_state",
                    {{"localScopeId", "s1"}},
                    true,
                    recording,
                    {}},
                   {"another account",
                    "main",
                    "get_dictation_state",
                    {{"localScopeId", "s2"}},
                    true,
                    nullptr,
                    {}},
                   {"the capsule",
                    "overlay",
                    "get_capsule_dictation_state",
                    Json::object(),
                    true,
                    recording,
                    {}},
                   {"acknowledging a recording",
                    "overlay",
                    "ack_dictation_state",
                    {{"sessionId", 5}},
                    true,
                    false,
                    {}},
               });
    // Moves only the gate; the snapshot published for s1 stays. Naming the snapshot's account is
    // not enough, as the gate must belong to it too, and the reply is null, not an error.
    open_gate("s2");
    run(*this, {{"the snapshot's account is no longer the gate's",
                 "main",
                 "get_dictation_state",
                 {{"localScopeId", "s1"}},
                 true,
                 nullptr,
                 {}}});
    // Returns to the first account with the same session, now in the result phase. The
    // acknowledgement that replied false during recording replies true here and clears the
    // snapshot, so the query after it gets null.
    open_gate("s1");
    publish("s1", Phase::result);
    run(*this, {{"acknowledging a result clears it",
                 "overlay",
                 "ack_dictation_state",
                 {{"sessionId", 5}},
                 true,
                 true,
                 {}},
                {"then nothing is published",
                 "main",
                 "get_dictation_state",
                 Json::object(),
                 true,
                 nullptr,
                 {}}});
}

}  // namespace
}  // namespace quendle::dictation_state
