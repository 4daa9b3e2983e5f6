#include "macos/finishing/finishing_step.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "config/native_session.h"
#include "desktop_auth/profile.h"
#include "dictation_state/auth_epoch.h"
#include "dictation_state/delivery.h"
#include "dictation_state/pending_store.h"
#include "macos/finishing/finishing_run.h"
#include "macos/finishing/finishing_world.h"
#include "native_dictation/audio_file_writer.h"
#include "polish/settings.h"
#include "support/debug_lines.h"
#include "support/scoped_env.h"
#include "support/transcription_stand_in.h"

namespace quendle::macos {
namespace {

using namespace std::chrono_literals;
using quendle::testing::StandInResponse;
using testing::eventually;
using testing::FinishingWorld;
using testing::SessionWorld;
using testing::write_tone;

// Builds the expected JSON of a notice or an error. Without a key the "params" member is left out
// altogether, because the tests compare whole objects: coded("network") is {"code":"network"},
// while coded("server", "status", "409") adds {"params":{"status":"409"}} with the number as a
// string.
Json coded(const std::string& code, const std::string& key = "", const std::string& value = "") {
    Json out{{"code", code}};
    if (!key.empty()) out["params"] = Json{{key, value}};
    return out;
}

TEST(FinishingStep, AnUploadedRecordingEndsAsTheInsertedResult) {
    FinishingWorld w;
    const auto state = w.dictate(1500ms);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["phase"], "result") << state->dump();
    EXPECT_EQ((*state)["transcript"], "hello there") << state->dump();
    EXPECT_EQ((*state)["delivery"], "inserted") << state->dump();
    EXPECT_EQ((*state)["notice"], coded("inserted")) << state->dump();
    EXPECT_EQ(w.field_text(), "hello there");
    EXPECT_EQ(w.uploads(), 1u);
    const auto phases = w.phases();
    // A passing phase has been overwritten by the time the step ends, so it is looked up in the
    // recorded phases and not in the last state.
    EXPECT_NE(std::find(phases.begin(), phases.end(), "transcribing"), phases.end());
    // Polled, so the test does not depend on the file being removed before the result is
    // published.
    EXPECT_TRUE(eventually([&] { return w.recordings().empty(); })) << "the recording is gone";
}

// The length is checked before any request: 200 ms lies under the limit of 300 ms, so the step
// ends in an error with no upload.
TEST(FinishingStep, AShortRecordingIsNeverUploaded) {
    FinishingWorld w;
    const auto state = w.dictate(200ms);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["phase"], "error");
    EXPECT_EQ((*state)["error"]["code"], "too_short") << state->dump();
    EXPECT_EQ(w.uploads(), 0u);
}

// Whatever happens to the insertion, polish or history, a dictation with a transcript ends in the
// phase "result" and keeps its text. Delivery and notice are separate: in the last two cases the
// text is inserted, yet the notice reports the polish or history failure in place of "inserted".
TEST(FinishingStep, TheOutcomeOfEachInsertion) {
    struct Case {
        const char* name;
        std::function<void(FinishingWorld&)> prepare;
        const char* delivery;
        Json notice;
        const char* field;
    };
    const Case cases[] = {
        {"the field takes the text", [](FinishingWorld&) {}, "inserted", coded("inserted"),
         "hello there"},
        {"the field never shows it",
         [](FinishingWorld& w) {
             // A field that never reacts leaves the step unable to see its text arrive. That is
             // "unconfirmed", which is kept apart from "not_inserted", where there was no window
             // to try.
             sim::FieldSetup never;
             never.reaction = sim::Reaction::never;
             // The world's field handle is replaced too, because field_text() reads through it and
             // would otherwise look at the earlier field.
             w.field = w.platform.focus_field(w.editor, never);
         },
         "unconfirmed", coded("insertion_unconfirmed"), ""},
        {"no window to insert into",
         [](FinishingWorld& w) { w.platform.set_frontmost(std::nullopt); }, "not_inserted",
         coded("insertion_failed", "reason", "NO_TARGET_WINDOW"), ""},
        {"polish falls back to the original",
         [](FinishingWorld& w) {
             (void)polish::update(true, "formal");
             // Polish fails on the service side here, so the unpolished transcript is what gets
             // inserted.
             w.client.service.script(quendle::testing::kPolishPath,
                                     StandInResponse::error(500, "BROKEN"));
         },
         "inserted", coded("polish_fallback"), "hello there"},
        {"the history cannot keep the result",
         [](FinishingWorld& w) {
             (void)polish::update(true, "formal");
             // A plain file takes the place of the data folder, so nothing can be created beneath
             // it and the history write fails. The folder must be removed first, since a file
             // cannot be opened for writing under the name of a directory.
             std::filesystem::remove_all(w.temp / "data");
             std::ofstream(w.temp / "data") << "not a folder";
         },
         "inserted", coded("history_write_failed"), "hello there"},
    };
    for (const auto& c : cases) {
        FinishingWorld w;
        // Must run before dictate(): the scripted answers, the settings and the focused field have
        // to be in place when the step reaches them.
        c.prepare(w);
        const auto state = w.dictate(1500ms);
        ASSERT_TRUE(state) << c.name;
        EXPECT_EQ((*state)["phase"], "result") << c.name << ": " << state->dump();
        EXPECT_EQ((*state)["delivery"], c.delivery) << c.name << ": " << state->dump();
        EXPECT_EQ((*state)["notice"], c.notice) << c.name << ": " << state->dump();
        EXPECT_EQ((*state)["transcript"], "hello there") << c.name;
        EXPECT_EQ(w.field_text(), c.field) << c.name;
    }
}

TEST(FinishingStep, APolishedDictationShowsThinkingThenThePolishedText) {
    FinishingWorld w;
    (void)polish::update(true, "concise");
    // Differs from the transcript "hello there" in its capital and full stop, so the field's text
    // shows which of the two was inserted.
    w.client.service.transcription().set_polished_text("Hello there.");
    const auto state = w.dictate(1500ms);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["phase"], "result") << state->dump();
    EXPECT_EQ((*state)["output"], "Hello there.");
    EXPECT_EQ((*state)["polishStatus"], "succeeded");
    EXPECT_EQ((*state)["polishStyle"], "concise");
    EXPECT_EQ(w.field_text(), "Hello there.");
    const auto phases = w.phases();
    EXPECT_NE(std::find(phases.begin(), phases.end(), "thinking"), phases.end());
    const auto polish = w.client.service.requests(quendle::testing::kPolishPath);
    ASSERT_EQ(polish.size(), 1u);
    // The style saved in the settings has to reach the service in the request body, not only the
    // published state.
    EXPECT_EQ(Json::parse(polish[0].body)["style"], "concise");
}

// Polish is requested only once the history has taken the transcript. When that write fails the
// request is skipped even though polish is on, and the plain transcript is still inserted.
TEST(FinishingStep, TheHistoryRefusingTheTranscriptSkipsPolish) {
    FinishingWorld w;
    (void)polish::update(true, "formal");
    std::filesystem::remove_all(w.temp / "data");
    std::ofstream(w.temp / "data") << "not a folder";
    const auto state = w.dictate(1500ms);
    ASSERT_TRUE(state);
    EXPECT_EQ(w.client.service.requests(quendle::testing::kPolishPath).size(), 0u);
    // The status is "not_requested" and not a failure, which tells a skipped polish from one that
    // fell back.
    EXPECT_EQ((*state)["polishStatus"], "not_requested") << state->dump();
    EXPECT_EQ(w.field_text(), "hello there") << "inserted unpolished";
}

// Polish on, its request held at the stand-in until the test lets it go.
std::shared_ptr<quendle::testing::Hold> held_polish(FinishingWorld& w) {
    (void)polish::update(true, "standard");
    w.client.service.transcription().set_polished_text("Hello there.");
    // The hold has to be in place before the recording stops, and the caller must release it, or
    // the step stays inside its polish request.
    return w.client.service.hold(quendle::testing::kPolishPath);
}

// An account change while polish is under way ends the dictation in an error. The polished answer
// still arrives after the release, but the step no longer inserts it, because the recording
// belongs to the earlier epoch.
TEST(FinishingStep, AnAccountSwitchBeforeTheInsertionInsertsNothing) {
    FinishingWorld w;
    auto hold = held_polish(w);
    ASSERT_TRUE(w.record_and_stop(1500ms));
    // Waiting for the request to arrive pins the moment: the transcript exists and the insertion
    // has not begun when the epoch changes.
    ASSERT_TRUE(hold->wait_arrived());
    dictation_state::bump_auth_epoch();
    hold->release();
    const auto state = w.settle();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["phase"], "error") << state->dump();
    EXPECT_EQ((*state)["error"], coded("account_changed")) << state->dump();
    EXPECT_EQ(w.field_text(), "");
}

// A cancel during polish must win over the answer that arrives later, while the transcript already
// kept is closed as not inserted and not lost.
TEST(FinishingStep, ACancelDuringPolishPublishesNothingMore) {
    FinishingWorld w;
    auto hold = held_polish(w);
    ASSERT_TRUE(w.record_and_stop(1500ms));
    ASSERT_TRUE(hold->wait_arrived());
    // The session id comes from the last published state because the world's key press starts the
    // session and the test does not choose the number.
    const std::uint64_t session = (*w.last_state())["sessionId"];
    ASSERT_TRUE(cancel_native_dictation(w.app, session, w.control));
    hold->release();
    // "canceled" is not among the phases settle() accepts by default. Since settle() also waits
    // for the step's thread to end, a phase published late would already show up in the check
    // below.
    const auto state = w.settle({"canceled"});
    ASSERT_TRUE(state);
    EXPECT_EQ(w.phases().back(), "canceled");
    EXPECT_EQ(w.field_text(), "");
    const auto entries = dictation_state::PENDING_RESULTS().with(
        [](const dictation_state::PendingResults& p) { return p.results(); });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].final) << "finished as unselected";
    EXPECT_EQ(entries[0].delivery,
              dictation_state::Delivery(dictation_state::Delivery::not_inserted));
    EXPECT_EQ(entries[0].transcript, "hello there");
    EXPECT_EQ(w.client.service.requests(quendle::testing::kPolishPath).size(), 1u);
}

// The insertion held where it stages the text on the pasteboard, on virtual
// time: the step is past the transcript and has inserted nothing yet.
bool held_at_insertion(FinishingWorld& w) {
    // The delay runs on the virtual clock, so the step stays parked at this call until something
    // advances the time, which settle() does later.
    w.platform.delay("pasteboard.set_string", 1s, 1);
    if (!w.record_and_stop(1500ms)) return false;
    // Both conditions are needed: the call count shows the step got as far as the pasteboard, and
    // the sleeper shows it is now waiting there on the clock.
    return eventually([&] {
        return w.platform.call_count("pasteboard.set_string") == 1 && w.clock.sleeping() > 0;
    });
}

// What the encrypted store holds for the world's account; this process's own
// unfinished records come back as they are.
std::vector<dictation_state::PendingResult> on_disk(FinishingWorld& w) {
    const std::string producer = dictation_state::PENDING_RESULTS().lock()->producer_id();
    auto recovered = dictation_state::recover_native_pending(
        w.temp / ("data/" + std::string(config::kIdentifier)), quendle::testing::kServerId,
        config::kDebugBuild, w.scope, producer);
    EXPECT_TRUE(recovered.ok()) << recovered.error();
    // A failed read gives an empty list after the expectation has been recorded, so callers that
    // assert one entry stop there and do not index into nothing.
    return recovered ? recovered.value() : std::vector<dictation_state::PendingResult>{};
}

// Looks at the stored record twice, once with the insertion held and once after it. A process that
// ended in between would leave the transcript on disk, not final and without a delivery.
TEST(FinishingStep, ADictationIsOnDiskBeforeItsInsertionStarts) {
    FinishingWorld w;
    ASSERT_TRUE(held_at_insertion(w));
    const auto kept = on_disk(w);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].transcript, "hello there");
    EXPECT_TRUE(kept[0].result_id.has_value());
    EXPECT_FALSE(kept[0].final);
    EXPECT_EQ(kept[0].mode, "dictation");
    // Delivery, output and polished text are absent and not empty strings: nothing about them has
    // been decided yet.
    EXPECT_EQ(kept[0].delivery, std::nullopt);
    EXPECT_EQ(kept[0].output, std::nullopt);
    EXPECT_EQ(kept[0].polished_text, std::nullopt);
    EXPECT_EQ(kept[0].polish_status, polish::PolishStatus::not_requested);
    EXPECT_GT(kept[0].completed_at_ms, 0u);
    const auto announced = w.events("native-dictation-result");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], kept[0].to_json()) << "the main page hears of what is on disk";
    EXPECT_EQ(w.phases().back(), "transcribing") << "no new phase for the pages";
    // While the record is not final its session counts as having unsaved text.
    EXPECT_TRUE(dictation_state::session_has_unsaved_text(w.scope, kept[0].session_id));
    EXPECT_EQ(w.field_text(), "");

    const auto state = w.settle();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["phase"], "result") << state->dump();
    EXPECT_EQ(w.field_text(), "hello there");
    const auto phases = w.phases();
    // Compares only the last two phases, so keeping the record early must not slip another phase
    // between "transcribing" and "result".
    EXPECT_EQ(std::vector<std::string>(phases.end() - 2, phases.end()),
              (std::vector<std::string>{"transcribing", "result"}));
    const auto saved = on_disk(w);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved[0].final);
    // Still one entry but a higher revision: the final state is written over the same record and
    // not beside it.
    EXPECT_GT(saved[0].revision, kept[0].revision) << "the final state replaced the file";
    EXPECT_EQ(saved[0].delivery, dictation_state::Delivery(dictation_state::Delivery::inserted));
}

// Once the transcript is kept, a dictation that ends without delivering it
// is finished as not inserted rather than dropped.
TEST(FinishingStep, ACancelOrAnAccountChangeAfterTheTranscriptKeepsItNotInserted) {
    struct Case {
        const char* name;
        std::function<void(FinishingWorld&, std::uint64_t session)> act;
        const char* phase;
    };
    const Case cases[] = {
        {"canceled",
         [](FinishingWorld& w, std::uint64_t session) {
             // In a lambda a failed ASSERT returns from the lambda only; the failure is recorded
             // and the loop body carries on.
             ASSERT_TRUE(cancel_native_dictation(w.app, session, w.control));
         },
         "canceled"},
        {"account changed",
         [](FinishingWorld&, std::uint64_t) { dictation_state::bump_auth_epoch(); }, "error"},
    };
    for (const auto& c : cases) {
        FinishingWorld w;
        ASSERT_TRUE(held_at_insertion(w)) << c.name;
        // Acts while the text is being staged, which is later than the polish tests above: the
        // transcript is on disk and the field is still empty.
        c.act(w, (*w.last_state())["sessionId"]);
        // Each case waits for its own phase, and the clock that settle() advances also ends the
        // delay at the pasteboard.
        const auto state = w.settle({c.phase});
        ASSERT_TRUE(state) << c.name;
        EXPECT_EQ(w.field_text(), "") << c.name;
        const auto saved = on_disk(w);
        ASSERT_EQ(saved.size(), 1u) << c.name;
        EXPECT_TRUE(saved[0].final) << c.name;
        EXPECT_EQ(saved[0].delivery,
                  dictation_state::Delivery(dictation_state::Delivery::not_inserted))
            << c.name;
        EXPECT_EQ(saved[0].transcript, "hello there") << c.name;
    }
}

// Publishes straight through a FinishingRun, with no recording, to look at one rule: session 3 may
// finish after session 4 has started, but it must not bring the overlay back over the newer one.
TEST(FinishingStep, AnOlderSessionFinishingAfterANewerOneLeavesTheOverlay) {
    FinishingWorld w;
    ActiveNativeRecording older;
    older.session = 3;
    // The owner carries the current scope and epoch, so the update is held back for the session
    // order and not for a changed account.
    older.owner = {w.scope, quendle::testing::kServerId, dictation_state::auth_epoch()};
    w.control.NATIVE_LATEST_SESSION.store(4);
    // Hidden first, so that a visible overlay at the end could only come from the publish below.
    ASSERT_TRUE(w.app.hide_window(shell::kOverlayLabel));
    FinishingRun run(w.control, w.app, older, 1500, 0);
    dictation_state::NativeUpdate update;
    update.transcript = "late words";
    update.result_id = "tr_old";
    const std::string log =
        quendle::testing::debug_lines([&] { run.publish(dictation_state::Phase::result, update); });
    EXPECT_NE(log.find("native dictation: session 3 finished after newer session 4; overlay "
                       "update suppressed"),
              std::string::npos)
        << log;
    EXPECT_FALSE(w.overlay_visible());
}

// Counts the uploads for each kind of answer. The first upload comes on top of the resends: busy
// allows 10 resends, so 11 uploads; processing allows 8, so 9; a lost connection allows 2, so 3.
// Another error status ends the step after one upload.
TEST(FinishingStep, BatchOutcomesOnVirtualTime) {
    struct Case {
        const char* name;
        std::function<void(FinishingWorld&)> prepare;
        std::chrono::milliseconds held;
        std::size_t uploads;
        Json error;  // null: a result
        const char* path = quendle::testing::kSpeechmaticsBatchPath;
    };
    const auto script = [](FinishingWorld& w, const StandInResponse& answer, int times,
                           const char* path = quendle::testing::kSpeechmaticsBatchPath) {
        for (int i = 0; i < times; ++i) w.client.service.script(path, answer);
    };
    // The connection closes before the answer is sent, so the 200 never reaches the client and the
    // upload counts as a network failure.
    StandInResponse dropped = StandInResponse::raw(200);
    dropped.close = StandInResponse::Close::before_answer;
    const auto processing = StandInResponse::json(202, Json{{"data", {{"status", "processing"}}}});
    const Case cases[] = {
        {"busy 10 times, then its status",
         [&](FinishingWorld& w) {
             script(w, StandInResponse::error(409, "TRANSCRIPTION_IN_PROGRESS"), 11);
         },
         1500ms, 11, coded("server", "status", "409")},
        {"processing 8 times, then pending", [&](FinishingWorld& w) { script(w, processing, 9); },
         1500ms, 9, coded("server", "reason", "pending")},
        {"whisper ends pending at once",
         [&](FinishingWorld& w) {
             (void)config::DICTATION_SETTINGS().set_dictation_provider("whisper");
             // Nine answers are queued although one upload is expected: if this provider resent on
             // "processing" as the other does, the count would show it. The script goes to the
             // whisper path, the one the chosen provider uploads to.
             script(w, processing, 9, quendle::testing::kWhisperBatchPath);
         },
         1500ms, 1, coded("server", "reason", "pending"), quendle::testing::kWhisperBatchPath},
        {"network down twice is resent, the third ends it",
         [&](FinishingWorld& w) { script(w, dropped, 3); }, 1500ms, 3, coded("network")},
        {"network down twice, then an answer", [&](FinishingWorld& w) { script(w, dropped, 2); },
         1500ms, 3, Json()},
        {"another status at once",
         [&](FinishingWorld& w) { script(w, StandInResponse::error(500, "BROKEN"), 1); }, 1500ms, 1,
         coded("server", "status", "500")},
        {"299 ms is too short", [](FinishingWorld&) {}, 299ms, 0, coded("too_short")},
        {"300 ms is transcribed", [](FinishingWorld&) {}, 300ms, 1, Json()},
    };
    for (const auto& c : cases) {
        FinishingWorld w;
        c.prepare(w);
        // The held time is virtual and exact, which lets the last two cases sit on either side of
        // the limit: 299 ms is refused and 300 ms is uploaded.
        const auto state = w.dictate(c.held);
        ASSERT_TRUE(state) << c.name;
        EXPECT_EQ(w.uploads(c.path), c.uploads) << c.name;
        if (c.error.is_null()) {
            EXPECT_EQ((*state)["phase"], "result") << c.name << ": " << state->dump();
        } else {
            EXPECT_EQ((*state)["phase"], "error") << c.name;
            EXPECT_EQ((*state)["error"], c.error) << c.name << ": " << state->dump();
        }
    }
}

// Once a newer session exists, an upload that got "processing" or lost its connection is not sent
// again, so its count stays at 1. A busy answer still runs through all 10 resends and reaches 11.
TEST(FinishingStep, ANewerRecordingStopsRecoveryResendsButNotBusyOnes) {
    struct Case {
        const char* name;
        StandInResponse answer;
        std::size_t uploads;
        Json error;
    };
    StandInResponse dropped = StandInResponse::raw(200);
    dropped.close = StandInResponse::Close::before_answer;
    const Case cases[] = {
        {"processing", StandInResponse::json(202, Json{{"data", {{"status", "processing"}}}}), 1,
         coded("server", "reason", "pending")},
        {"network down", dropped, 1, coded("network")},
        {"busy", StandInResponse::error(409, "TRANSCRIPTION_IN_PROGRESS"), 11,
         coded("server", "status", "409")},
    };
    for (const auto& c : cases) {
        FinishingWorld w;
        // Enough answers for the longest case, so a wrong resend would meet the same answer again
        // and not a transcript.
        for (int i = 0; i < 11; ++i)
            w.client.service.script(quendle::testing::kSpeechmaticsBatchPath, c.answer);
        // The first upload is held so that the session counter has already moved when the step
        // sees its first answer; otherwise a resend could be decided before the newer recording
        // exists.
        auto hold = w.client.service.hold(quendle::testing::kSpeechmaticsBatchPath);
        ASSERT_TRUE(w.record_and_stop(1500ms)) << c.name;
        ASSERT_TRUE(hold->wait_arrived()) << c.name;
        w.control.NATIVE_LATEST_SESSION.fetch_add(1);  // a newer recording started
        hold->release();
        const auto state = w.settle();
        ASSERT_TRUE(state) << c.name;
        EXPECT_EQ(w.uploads(), c.uploads) << c.name;
        EXPECT_EQ((*state)["error"], c.error) << c.name << ": " << state->dump();
    }
}

// The recorder's stop status as the finish flags carry it, on a file that
// holds 3 s of audio.
TEST(FinishingStep, AnUncleanOrHandedOffStopIsNeverUploaded) {
    struct Case {
        const char* name;
        // The flags are filled by position. The second stays false in all three cases, the third
        // is true when the recording was handed off, and the fourth when the device was lost.
        FinishFlags flags;
        Json error;
        // A handed-off file is left where it is, while the file of an unclean stop is removed.
        bool file_kept;
    };
    const Case cases[] = {
        {"stopped uncleanly",
         {1500, false, false, false},
         coded("device_unavailable", "reason", "no_audio"),
         false},
        {"stopped uncleanly, the device lost",
         {1500, false, false, true},
         coded("device_unavailable", "reason", "disconnected"),
         false},
        {"handed off",
         {1500, false, true, false},
         coded("device_unavailable", "reason", "no_audio"),
         true},
    };
    for (const auto& c : cases) {
        FinishingWorld w;
        ActiveNativeRecording recording;
        recording.session = 5;
        recording.audio_path = w.temp / "kept.wav";
        // The audio is real and far longer than 300 ms, so the refusal comes from the flags and
        // not from an empty or short file.
        write_tone(recording.audio_path, 48000);
        recording.owner = {w.scope, quendle::testing::kServerId, dictation_state::auth_epoch()};
        recording.api_base_url = desktop_auth::built_in_service_origin();
        // Makes session 5 the latest, so the step does not take itself for an older session that
        // has been overtaken.
        w.control.NATIVE_LATEST_SESSION.store(5);
        {
            NativeDictationTiming timing(5, w.clock.steady_ms(), w.clock);
            // Called directly on the test's thread, so it has ended on return and the last state
            // can be read without settle().
            native_dictation_transcribe_and_finish(w.control, w.app, recording, c.flags, 0,
                                                   std::nullopt, timing);
        }
        const auto state = w.last_state();
        ASSERT_TRUE(state) << c.name;
        EXPECT_EQ((*state)["error"], c.error) << c.name << ": " << state->dump();
        EXPECT_EQ(w.uploads(), 0u) << c.name;
        EXPECT_EQ(std::filesystem::exists(recording.audio_path), c.file_kept) << c.name;
    }
}

// A 401 that persists ends the sign-in: the auth epoch moves on, and the dictation neither inserts
// anything nor ends as a result.
TEST(FinishingStep, AnUploadRefusedWith401WithdrawsTheCredential) {
    FinishingWorld w;
    // Two refusals are needed because the client sends the request once more after a 401; with a
    // single one the resend would get a normal answer.
    for (int i = 0; i < 2; ++i)
        w.client.service.script(quendle::testing::kSpeechmaticsBatchPath,
                                StandInResponse::raw(401));
    const std::uint64_t epoch = dictation_state::auth_epoch();
    ASSERT_TRUE(w.record_and_stop(1500ms));
    // The empty set accepts any phase, so this waits only for a state to exist and the step's
    // thread to end.
    const auto state = w.settle({});
    ASSERT_TRUE(state);
    EXPECT_EQ(w.uploads(), 2u) << "the client's one resend after a 401";
    EXPECT_GT(dictation_state::auth_epoch(), epoch) << "withdrawn";
    EXPECT_EQ(w.field_text(), "");
    EXPECT_NE((*state)["phase"], "result") << state->dump();
}

// Three busy answers and then a transcript make four uploads, and all must carry the same key so
// that the service can tell a resend from a new recording.
TEST(FinishingStep, AnUploadRetriesWithOneIdempotencyKey) {
    FinishingWorld w;
    for (int i = 0; i < 3; ++i)
        w.client.service.script(quendle::testing::kSpeechmaticsBatchPath,
                                StandInResponse::error(409, "TRANSCRIPTION_IN_PROGRESS"));
    ASSERT_TRUE(w.dictate(1500ms));
    std::set<std::string> keys;
    // A missing header is collected as an empty string, so a resend that dropped the key would add
    // a second entry to the set.
    for (const auto& r : w.client.service.requests(quendle::testing::kSpeechmaticsBatchPath))
        keys.insert(r.header("idempotency-key").value_or(""));
    EXPECT_EQ(keys.size(), 1u);
}

// The 200 status alone shows that the service accepted the session. The unreadable body makes the
// dictation fail, but it must not leave the session unauthorized.
TEST(FinishingStep, AnAcceptedUploadWithABadBodyStillAuthorizesTheSession) {
    FinishingWorld w;
    w.client.service.script(quendle::testing::kSpeechmaticsBatchPath,
                            StandInResponse::raw(200, "not json"));
    ASSERT_TRUE(w.record_and_stop(1500ms));
    // Cleared after the recording has stopped, so a flag set while starting or recording cannot
    // satisfy the last check.
    config::NATIVE_SESSION_AUTHORIZED().store(false);
    const auto state = w.settle();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["error"], coded("server", "reason", "invalid_response")) << state->dump();
    EXPECT_TRUE(config::NATIVE_SESSION_AUTHORIZED().load());
}

// A realtime worker played through the recording's handle: it waits for the
// stop flag, keeps what the file held then, and answers with `outcome`
// (none: nothing until the step gave up and uploaded).
struct PlayedWorker {
    PlayedWorker(FinishingWorld& w, std::optional<RealtimeOutcome> outcome) {
        (void)config::DICTATION_SETTINGS().set_dictation_provider("speechmatics_streaming");
        // The handler keeps the addresses of this object and of the world, so both must stay in
        // place until the worker has returned. The outcome is copied into it.
        w.control.speechmatics_realtime = [this, &w, outcome](const RealtimeJob& job) {
            while (!job.stop->load()) std::this_thread::sleep_for(1ms);
            // Read only after the stop flag is set, when the recording is complete, so these bytes
            // can be compared with the ones uploaded later.
            std::ifstream in(job.audio_path, std::ios::binary);
            file = std::string(std::istreambuf_iterator<char>(in), {});
            if (outcome) {
                // Set just before returning, which is what lets dictate() start moving the clock.
                answered.store(true);
                return *outcome;
            }
            (void)eventually([&w] { return w.uploads() > 0; });
            // A silent worker returns only after an upload has been seen, so this error cannot be
            // what made the step turn to batch.
            return RealtimeOutcome(make_err(std::string("too late")));
        };
        answers = outcome.has_value();
    }
    // A dictation of `held`: the step's 20 s wait passes on virtual time only
    // once a worker that answers has answered.
    std::optional<Json> dictate(FinishingWorld& w, std::chrono::milliseconds held) {
        if (!w.record_and_stop(held)) return std::nullopt;
        // Without this wait settle() could advance the clock past the step's 20 s before the
        // worker thread had answered, and the step would upload instead. A silent worker skips it,
        // because there the 20 s are meant to run out.
        if (answers && !eventually([&] { return answered.load(); })) return std::nullopt;
        return w.settle();
    }
    std::string file;
    bool answers = false;
    // Atomic because the worker's thread sets it while the test's thread polls it.
    std::atomic<bool> answered{false};
};

NativeTranscription streamed(const std::string& id) {
    return NativeTranscription{id, "streamed words", {"en"}, "en", std::nullopt};
}

// A streamed transcript replaces the upload, and its id is then confirmed to the service. The id
// contains characters with a meaning in a URL, so it must be encoded to stay one path segment: "/"
// becomes %2F, "?" becomes %3F and "#" becomes %23.
TEST(FinishingStep, ARealtimeTranscriptSkipsTheUploadAndIsConfirmed) {
    FinishingWorld w;
    PlayedWorker worker(w, streamed("a/../b?c#d"));
    const auto state = worker.dictate(w, 1500ms);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["phase"], "result") << state->dump();
    EXPECT_EQ((*state)["transcript"], "streamed words");
    EXPECT_EQ(w.field_text(), "streamed words");
    EXPECT_EQ(w.uploads(), 0u);
    const std::string confirmed =
        "/v1/audio/speechmatics/realtime/transcriptions/a%2F..%2Fb%3Fc%23d/complete";
    // Waited for, since the result does not depend on the confirmation and may be published before
    // it arrives.
    ASSERT_TRUE(w.client.service.wait_for_requests(confirmed, 1)) << "one encoded segment";
    const auto request = w.client.service.requests(confirmed)[0];
    EXPECT_EQ(request.target, confirmed);
    EXPECT_EQ(request.json()["text"], "streamed words");
    // The diagnostics keep the id as it was received, not in its encoded form.
    EXPECT_NE(w.diagnostics().find(R"("details":{"transcription_id":"a/../b?c#d"},)"
                                   R"("event":"stream_selected")"),
              std::string::npos)
        << w.diagnostics();
}

// The confirmation is a side message: when the service answers it with a 500, the text stays
// inserted and the result keeps the streamed id.
TEST(FinishingStep, AFailingConfirmationChangesNothing) {
    FinishingWorld w;
    PlayedWorker worker(w, streamed("tr_rt"));
    const std::string path = "/v1/audio/speechmatics/realtime/transcriptions/tr_rt/complete";
    w.client.service.script(path, StandInResponse::error(500, "BROKEN"));
    const auto state = worker.dictate(w, 1500ms);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["phase"], "result") << state->dump();
    EXPECT_EQ((*state)["delivery"], "inserted");
    EXPECT_EQ((*state)["resultId"], "tr_rt");
    // Shows that the confirmation was really sent, without which the scripted failure would have
    // tested nothing.
    ASSERT_TRUE(w.client.service.wait_for_requests(path, 1));
}

// Both an error from the worker and 20 s without an answer lead to one batch upload of the
// recording, and the dictation still ends as a result.
TEST(FinishingStep, AFailedOrSilentWorkerUploadsTheSameFile) {
    struct Case {
        const char* name;
        std::optional<RealtimeOutcome> outcome;
        const char* line;
    };
    // No outcome stands for the silent worker. Its log line is matched only up to the reason, and
    // the ending common to both cases is checked separately.
    const Case cases[] = {
        {"the worker failed", RealtimeOutcome(make_err(std::string("stream closed"))),
         "native dictation: realtime failed: stream closed; using batch"},
        {"20 s of silence", std::nullopt, "native dictation: realtime unavailable: "},
    };
    for (const auto& c : cases) {
        FinishingWorld w;
        PlayedWorker worker(w, c.outcome);
        std::optional<Json> state;
        const std::string log =
            quendle::testing::debug_lines([&] { state = worker.dictate(w, 1500ms); });
        ASSERT_TRUE(state) << c.name;
        EXPECT_EQ((*state)["phase"], "result") << c.name << ": " << state->dump();
        EXPECT_EQ((*state)["transcript"], "hello there") << c.name;
        EXPECT_NE(log.find(c.line), std::string::npos) << c.name << ": " << log;
        EXPECT_NE(log.find("; using batch"), std::string::npos) << c.name;
        const auto uploads = w.client.service.requests(quendle::testing::kSpeechmaticsBatchPath);
        ASSERT_EQ(uploads.size(), 1u) << c.name;
        const auto parts = quendle::testing::parse_multipart(uploads[0]);
        ASSERT_TRUE(parts) << c.name;
        // The audio is the part that has a file name, so the search does not rely on the order of
        // the parts.
        const auto file = std::find_if(parts->begin(), parts->end(),
                                       [](const auto& p) { return p.file_name.has_value(); });
        ASSERT_NE(file, parts->end()) << c.name;
        EXPECT_EQ(file->file_name, "dictation.wav") << c.name;
        EXPECT_EQ(file->content_type, "audio/wav") << c.name;
        // Byte for byte the file the worker saw at the stop, so the streaming attempt took nothing
        // from the recording and added nothing to it.
        EXPECT_EQ(file->bytes, worker.file) << c.name;
    }
}

TEST(FinishingStep, TheStepsDebugLines) {
    FinishingWorld w;
    w.client.service.script(quendle::testing::kSpeechmaticsBatchPath,
                            StandInResponse::error(500, "BROKEN"));
    const std::string log = quendle::testing::debug_lines([&] { (void)w.dictate(1500ms); });
    EXPECT_NE(log.find("native dictation: recording stopped, file=" + w.temp.path().string()),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" bytes="), std::string::npos) << log;
    // The newline in the match pins the end of the line: the status is logged without the body of
    // the answer behind it.
    EXPECT_NE(log.find("native dictation: transcription HTTP 500\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[dictation-timing]"), std::string::npos) << log;
    EXPECT_EQ(log.find("hello there"), std::string::npos) << "no transcript in the log";
}

// Cancels a session of the answering kind after its transcript is known but before the answer
// arrives. The transcript is kept and closed, the answer is dropped, and the main page is told
// that the record is final.
TEST(FinishingStep, ACanceledAnswerWithATranscriptIsMadeFinal) {
    FinishingWorld w;
    // Holding the answer request, not the upload, is what guarantees that the transcript exists
    // when the cancel comes.
    auto hold = w.client.service.hold(quendle::testing::kAnswerPath);
    ASSERT_TRUE(w.platform.play_file(w.temp / "tone.wav"));
    const std::uint64_t session = 9;
    // Started and stopped through the native calls and not through the world's key press, so the
    // steps of record_and_stop() are repeated by hand: play the tone, wait for "recording",
    // advance the clock, stop, and wait for "transcribing".
    ASSERT_TRUE(native_dictation_start(w.app, 1, session, w.control));
    ASSERT_TRUE(w.reaches("recording"));
    w.clock.advance(1500ms);
    native_dictation_stop(w.app, w.control);
    ASSERT_TRUE(w.reaches_stop());
    ASSERT_TRUE(hold->wait_arrived());
    ASSERT_TRUE(cancel_native_dictation(w.app, session, w.control));
    hold->release();
    ASSERT_TRUE(w.settle({"canceled"}));
    const auto entries = dictation_state::PENDING_RESULTS().with(
        [](const dictation_state::PendingResults& p) { return p.results(); });
    ASSERT_EQ(entries.size(), 1u) << "kept, with its result id";
    EXPECT_TRUE(entries[0].final);
    EXPECT_EQ(entries[0].transcript, "hello there");
    // The answer was released only after the cancel, so it must not turn up as the output.
    EXPECT_EQ(entries[0].output, std::nullopt);
    EXPECT_EQ(w.field_text(), "") << "an answer is never inserted";
    const auto announced = w.events("native-dictation-result");
    ASSERT_FALSE(announced.empty());
    // Several events may have been sent for the record; the last one must carry the final state,
    // or the page would go on treating it as unfinished.
    EXPECT_EQ(announced.back()["final"], true);
}

}  // namespace
}  // namespace quendle::macos
