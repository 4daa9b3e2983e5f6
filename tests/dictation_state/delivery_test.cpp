/*
 * Follows a dictation's result from recording to acknowledgement. A session is reserved first;
 * record_pending then updates its entry in memory, saves dictations to a file and sends an event
 * to the main window. Listing merges the files with memory, and an acknowledgement that names the
 * newest final state removes the result from both. The tests share the fixture's store, epoch,
 * gate and context, and some replace the context's directory or store to separate cases or to play
 * an earlier process.
 */
#include "dictation_state/delivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "dictation_state/pending_store.h"
#include "results_fixture.h"

namespace quendle::dictation_state {
namespace {

using testing::Events;
using testing::ResultsFixture;

// An update with everything a successful dictation has, including output and an inserted delivery.
// Tests of canceled dictations rely on this: they check that these values are dropped or replaced.
NativeUpdate with_text(std::string result_id = "r1") {
    NativeUpdate u;
    u.result_id = std::move(result_id);
    u.transcript = "hello world";
    u.output = "Hello world.";
    u.delivery = Delivery::inserted;
    return u;
}

class ResultDelivery : public ::testing::Test, public ResultsFixture {
  public:
    // Reads the epoch at the time of the call, so an owner made after a bump carries the new
    // epoch.
    CapturedOwner owner() { return {"s1", server_id, epoch.get()}; }

    void reserve(std::uint64_t session) {
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // without a reservation.
        ASSERT_TRUE(pending.lock()->reserve("s1", session, epoch.get()));
    }
    bool record(std::uint64_t session, Phase phase, const NativeUpdate& update,
                RecordingMode mode = RecordingMode::dictation) {
        // Goes through the fixture's ctx, so a test that replaces ctx.directory also changes where
        // these records are saved.
        return record_pending(*app, owner(), session, mode, 1500, "en", phase, update, ctx);
    }
    // The memory entry of the session's result.
    PendingResult entry(const std::string& result_id = "r1") {
        for (const auto& r : pending.lock()->pending_for("s1"))
            if (r.result_id == result_id) return r;
        // Reports the failure and returns a blank result, so the caller carries on and its
        // comparisons fail too, without an invalid access.
        ADD_FAILURE() << "no entry " << result_id;
        return {};
    }
    // What the account's files hold, read as this process.
    std::vector<PendingResult> on_disk(const std::string& scope = "s1") {
        // Passing this process's own producer id matters: records of another producer are treated
        // as left over and finalised on reading, while an unfinished record of our own comes back
        // as it was saved.
        const std::string own = pending.lock()->producer_id();
        auto r = recover_native_pending(data.path(), server_id, true, scope, own);
        EXPECT_TRUE(r) << r.error();
        return r ? r.value() : std::vector<PendingResult>();
    }
    std::vector<std::string> event_names(const std::string& label) {
        std::vector<std::string> out;
        // new_events hands out what arrived since the last call, so asking for the names also uses
        // up the events and their payloads.
        for (const auto& [name, _] : new_events(label)) out.push_back(name);
        return out;
    }
};

TEST_F(ResultDelivery, DictationIsSavedOnEveryUpdateAndAssistantNever) {
    open_gate("s1");
    reserve(1);
    reserve(2);
    reserve(3);
    // The file counts are running totals over one directory. Both updates of session 1 share one
    // file, the assistant's session 2 adds none, and the canceled session 3 brings the total to 2.
    struct Step {
        const char* name;
        std::uint64_t session;
        RecordingMode mode;
        Phase phase;
        std::size_t files_after;
        bool final;
    };
    const Step steps[] = {
        {"dictation transcript", 1, RecordingMode::dictation, Phase::transcribing, 1, false},
        {"dictation result", 1, RecordingMode::dictation, Phase::result, 1, true},
        {"assistant transcript", 2, RecordingMode::assistant, Phase::thinking, 1, false},
        {"assistant result", 2, RecordingMode::assistant, Phase::result, 1, true},
        {"dictation canceled with a transcript", 3, RecordingMode::dictation, Phase::canceled, 2,
         true},
    };
    for (const auto& s : steps) {
        const std::string result_id = "r" + std::to_string(s.session);
        EXPECT_TRUE(record(s.session, s.phase, with_text(result_id), s.mode)) << s.name;
        EXPECT_EQ(pending_files().size(), s.files_after) << s.name;
        const PendingResult now = entry(result_id);
        EXPECT_EQ(now.final, s.final) << s.name;
        // Comparing the whole list proves that one update sends exactly one event and that it
        // carries the complete state held in memory.
        EXPECT_EQ(new_events("main"), (Events{{"native-dictation-result", now.to_json()}}))
            << s.name;
        if (s.mode == RecordingMode::dictation) {
            // The directory may hold other sessions' files as well, so the test looks for exactly
            // one record equal to the memory entry in all compared fields.
            const auto files = on_disk();
            EXPECT_EQ(std::count(files.begin(), files.end(), now), 1) << s.name;
        }
    }
    EXPECT_TRUE(new_events("overlay").empty());
}

TEST_F(ResultDelivery, AnOutcomeWithoutTranscript) {
    open_gate("s1");
    struct Case {
        const char* name;
        RecordingMode mode;
        bool had_transcript;
        Phase phase;
        // This is the return value expected from record_pending, which is not the same as a file
        // being there: the canceled assistant row expects true with no file left.
        bool persisted;
        bool entry_left;
        std::size_t files;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"dictation error after a transcript finalises",
         RecordingMode::dictation,
         true,
         Phase::error,
         true,
         true,
         1,
         {"native-dictation-result"}},
        {"dictation error before any transcript releases",
         RecordingMode::dictation,
         false,
         Phase::error,
         false,
         false,
         0,
         {}},
        {"assistant canceled releases",
         RecordingMode::assistant,
         false,
         Phase::canceled,
         true,
         false,
         0,
         {}},
        {"a phase that carries nothing",
         RecordingMode::dictation,
         false,
         Phase::transcribing,
         true,
         true,
         0,
         {}},
    };
    std::uint64_t session = 10;
    for (const auto& c : cases) {
        // Raised before use, so the cases run as sessions 11 to 14. Memory is shared between them,
        // and separate sessions keep an entry left by one case out of the next one's count.
        ++session;
        quendle::testing::TempDir dir;
        // A new directory for each case lets the file counts start from zero. The lambda refers to
        // dir, which lives as long as the case.
        ctx.directory = [&](shell::App&) -> Result<std::string, std::string> { return dir.path(); };
        reserve(session);
        if (c.had_transcript) {
            NativeUpdate u = with_text("t" + std::to_string(session));
            // The update carries no delivery of its own, so the not_inserted checked below comes
            // from finalising the entry after the error.
            u.delivery.reset();
            ASSERT_TRUE(record(session, Phase::transcribing, u, c.mode)) << c.name;
        }
        (void)new_events("main");
        // Carries an error and neither a result id nor a transcript, so what happens depends on
        // the phase, the mode and what the entry already holds.
        NativeUpdate bare;
        bare.error = Coded("too_short");
        EXPECT_EQ(record(session, c.phase, bare, c.mode), c.persisted) << c.name;
        // The event of the earlier transcript has already been taken from the queue, so the list
        // holds just what this outcome sent.
        EXPECT_EQ(event_names("main"), c.events) << c.name;
        // Counts in the raw list because pending_for leaves out reservations without text, and the
        // last case leaves exactly such an entry.
        auto left = pending.with([&](PendingResults& p) {
            return std::count_if(p.results().begin(), p.results().end(),
                                 [&](const PendingResult& r) { return r.session_id == session; });
        });
        EXPECT_EQ(left == 1, c.entry_left) << c.name;
        EXPECT_EQ(pending_files(dir.path()).size(), c.files) << c.name;
        // Of the four cases, the first alone leaves a file. Its result id is "t11", from session
        // 11, and the error has become the entry's output error.
        if (c.files == 1) {
            const PendingResult r = entry("t" + std::to_string(session));
            EXPECT_TRUE(r.final && r.delivery == Delivery::not_inserted) << c.name;
            EXPECT_EQ(r.output_error, Coded("too_short")) << c.name;
        }
    }
}

TEST_F(ResultDelivery, ACanceledDictationWithATranscriptIsFinalisedNotInserted) {
    open_gate("s1");
    reserve(1);
    NativeUpdate canceled = with_text();
    // Set so that the check for an empty polished text below has something to detect; with_text
    // leaves it unset.
    canceled.polished_text = "Hello, world.";
    EXPECT_TRUE(record(1, Phase::canceled, canceled));
    const PendingResult now = entry();
    EXPECT_TRUE(now.final);
    EXPECT_EQ(now.delivery, Delivery::not_inserted);
    EXPECT_EQ(now.transcript, "hello world");
    // The transcript is what survives a cancellation. Output and polished text are cleared, and no
    // error is put in their place.
    EXPECT_FALSE(now.output || now.polished_text || now.output_error);
    EXPECT_EQ(on_disk(), std::vector<PendingResult>{now});
    EXPECT_EQ(new_events("main"), (Events{{"native-dictation-result", now.to_json()}}));
}

TEST_F(ResultDelivery, CanceledDictationsLeaveRoomOnceThePageStoredThem) {
    open_gate("s1");
    const std::string producer = pending.lock()->producer_id();
    // The store refuses a 33rd entry, so 32 rounds would fill it if acknowledged results kept
    // their places. The reservation of session 33 after the loop shows that they do not.
    for (std::uint64_t session = 1; session <= 32; ++session) {
        reserve(session);
        const std::string result_id = "c" + std::to_string(session);
        ASSERT_TRUE(record(session, Phase::canceled, with_text(result_id)));
        // Read after recording, because the acknowledgement has to name the generation and
        // revision the entry has now.
        const PendingResult r = entry(result_id);
        ASSERT_TRUE(acknowledge_dictation_result(*app, "s1", result_id, r.generation, r.revision,
                                                 producer, std::nullopt, ctx))
            << result_id;
    }
    EXPECT_TRUE(pending.lock()->reserve("s1", 33, epoch.get()));
    EXPECT_TRUE(pending_files().empty());
}

TEST_F(ResultDelivery, OnlyTheGatesAccountAtTheCurrentEpochSeesTheText) {
    // Taken before the bump, so older is the outdated epoch in the table and older + 1 is the
    // current one.
    const std::uint64_t older = epoch.get();
    epoch.bump();
    struct Case {
        const char* name;
        std::optional<std::string> gate_scope;
        std::string record_scope;
        std::uint64_t record_epoch;
        const char* event;
    };
    const Case cases[] = {
        {"gate's account, current epoch", "s1", "s1", older + 1, "native-dictation-result"},
        {"another account", "s2", "s1", older + 1, "native-dictation-results-changed"},
        {"older epoch", "s1", "s1", older, "native-dictation-results-changed"},
        {"no gate scope", std::nullopt, "s1", older + 1, "native-dictation-results-changed"},
    };
    for (const auto& c : cases) {
        // Changes the gate's account and nothing else, once per case. The record's own scope and
        // epoch come from the table, so each row differs from the matching one in a single
        // respect.
        gate.with([&](NativeDictationGate& g) { g.gate_owner = c.gate_scope; });
        PendingResult r = PendingResults::blank(c.record_scope, 1, c.record_epoch);
        r.result_id = "r1";
        r.transcript = "secret";
        // Called directly with a record that was never stored, so the choice of event depends on
        // the gate, the record and the current epoch.
        emit_pending(*app, r, ctx);
        // Any event other than the full result must have a null payload, so the transcript does
        // not leave with it. The conversion to std::string makes this a comparison of text and not
        // of pointers.
        const Json payload =
            std::string(c.event) == "native-dictation-result" ? r.to_json() : Json(nullptr);
        EXPECT_EQ(new_events("main"), (Events{{c.event, payload}})) << c.name;
        EXPECT_TRUE(new_events("overlay").empty()) << c.name;
    }
}

TEST_F(ResultDelivery, ListingAfterARestartMergesFilesWithMemory) {
    open_gate("s1");
    {
        // The previous process: one unfinished dictation and one final one.
        Guarded<PendingResults> previous_pending;
        // Copies the context and exchanges only the store. The files go to the same directory, but
        // the new store has its own producer id, which makes them look like another process's.
        ResultsContext previous = ctx;
        previous.pending = &previous_pending;
        for (std::uint64_t session : {1, 2}) {
            ASSERT_TRUE(previous_pending.lock()->reserve("s1", session, epoch.get()));
            // Session 1 stops at transcribing and stays unfinished on disk, while session 2 is
            // saved as final. Listing has to treat the two differently.
            ASSERT_TRUE(record_pending(*app, owner(), session, RecordingMode::dictation, 900, "en",
                                       session == 1 ? Phase::transcribing : Phase::result,
                                       with_text("old" + std::to_string(session)), previous));
        }
    }
    // This process: one result saved and then moved on in memory only, and an
    // assistant result that is never on disk.
    reserve(3);
    ASSERT_TRUE(record(3, Phase::transcribing, with_text("new")));
    const std::uint64_t saved_revision = entry("new").revision;
    // Changes the entry in the store directly, past record_pending, so memory gets a newer
    // revision and the final mark while the file keeps the older state.
    pending.lock()->update_session(3, [](PendingResult& r) { r.final = true; });
    reserve(4);
    ASSERT_TRUE(record(4, Phase::result, with_text("asked"), RecordingMode::assistant));

    auto listed = pending_dictation_results(*app, "s1", ctx);
    ASSERT_TRUE(listed) << listed.error();
    std::map<std::string, PendingResult> by_id;
    std::vector<std::string> order;
    for (const auto& r : listed.value()) {
        by_id[*r.result_id] = r;
        order.push_back(*r.result_id);
    }
    // Two results from the earlier process, one that is both on disk and in memory, and one in
    // memory alone. The shared one must appear once.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.back(), "asked") << "memory-only results come last";
    // The unfinished record is finalised as not inserted and loses its output. The one that was
    // already final keeps the delivery it was saved with.
    EXPECT_TRUE(by_id["old1"].final);
    EXPECT_EQ(by_id["old1"].delivery, Delivery::not_inserted);
    EXPECT_FALSE(by_id["old1"].output);
    EXPECT_TRUE(by_id["old2"].final);
    EXPECT_EQ(by_id["old2"].delivery, Delivery::inserted);
    // Where file and memory both hold a result, the newer memory state is the one listed.
    EXPECT_EQ(by_id["new"], entry("new"));
    EXPECT_GT(by_id["new"].revision, saved_revision);
}

TEST_F(ResultDelivery, AcknowledgementNamesTheNewestState) {
    struct Case {
        const char* name;
        // Prepares the state and returns the revision the page acknowledges.
        std::function<std::uint64_t(ResultDelivery&)> setup;
        // The producer id is left empty in the table and filled in by the loop, once the case's
        // store exists.
        std::optional<HistorySupersession> supersession;
        bool acknowledged;
        bool entry_left;
        std::size_t files_left;
    };
    // Returns the revision of the final state, which is the value the page must name for the
    // acknowledgement to count.
    auto final_result = [](ResultDelivery& f) {
        f.reserve(1);
        EXPECT_TRUE(f.record(1, Phase::result, with_text()));
        return f.entry().revision;
    };
    // Asked anew at each use: the loop replaces the whole store, and a new store comes with a new
    // producer id.
    auto producer = [&] { return pending.lock()->producer_id(); };
    const Case cases[] = {
        {"exact final state", final_result, std::nullopt, true, false, 0},
        {"revision 3 while memory holds 5",
         [](ResultDelivery& f) {
             f.reserve(1);
             EXPECT_TRUE(f.record(1, Phase::transcribing, with_text()));
             // Read between the two updates, so the acknowledgement names a state that has since
             // been replaced. It is refused, and both entry and file stay.
             const std::uint64_t seen = f.entry().revision;
             EXPECT_TRUE(f.record(1, Phase::result, with_text()));
             return seen;
         },
         std::nullopt, false, true, 1},
        {"file behind a final entry is saved again",
         [](ResultDelivery& f) {
             f.reserve(1);
             EXPECT_TRUE(f.record(1, Phase::transcribing, with_text()));
             // Finalises the entry in memory only, so the file still holds the unfinished
             // revision. The acknowledgement names the memory state and must still succeed and
             // leave no file behind.
             f.pending.lock()->update_session(1, [](PendingResult& r) { r.final = true; });
             return f.entry().revision;
         },
         std::nullopt, true, false, 0},
        {"final result only in memory",
         [](ResultDelivery& f) {
             f.reserve(1);
             // Assistant results are not saved to disk, so the acknowledgement has just the memory
             // entry to remove.
             EXPECT_TRUE(f.record(1, Phase::result, with_text(), RecordingMode::assistant));
             return f.entry().revision;
         },
         std::nullopt, true, false, 0},
        {"nothing anywhere", [](ResultDelivery&) { return std::uint64_t{7}; }, std::nullopt, false,
         false, 0},
        {"supersession that does not match", final_result,
         HistorySupersession{"s1", "r1", "", 1, 1}, false, true, 1},
    };
    for (const auto& c : cases) {
        quendle::testing::TempDir dir;
        ctx.directory = [&](shell::App&) -> Result<std::string, std::string> { return dir.path(); };
        *pending.lock() = PendingResults();
        open_gate("s1");
        const std::uint64_t revision = c.setup(*this);
        // A copy, because the table is const and the producer id has to be added to it.
        std::optional<HistorySupersession> supersession = c.supersession;
        if (supersession) supersession->producer_id = producer();
        // The generation is the literal 1 because every case starts with a new store, whose first
        // reservation takes the counter's first value. In the last row generation and revision are
        // right, yet the supersession that does not match is enough to refuse.
        EXPECT_EQ(acknowledge_dictation_result(*app, "s1", "r1", 1, revision, producer(),
                                               supersession, ctx),
                  c.acknowledged)
            << c.name;
        EXPECT_EQ(pending.lock()->pending_for("s1").size(), c.entry_left ? 1u : 0u) << c.name;
        // Reads the files under this process's producer id, so that a file left by a refused
        // acknowledgement is counted as one of our own.
        const auto files = recover_native_pending(dir.path(), server_id, true, "s1", producer());
        ASSERT_TRUE(files) << c.name;
        EXPECT_EQ(files.value().size(), c.files_left) << c.name;
    }
}

}  // namespace
}  // namespace quendle::dictation_state
