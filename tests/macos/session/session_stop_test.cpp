/*
 * Checks the ways a recording ends: a stop, the time limit, a lost device, a cancel and an account
 * switch. A stop publishes "transcribing", empties the control's recording slot and passes a
 * NativeFinishJob to control.finish_body, which stops the recorder and then lowers
 * NATIVE_RECORDER_STOP_GATE so that the next start may proceed. Several tests replace that body to
 * inspect the job, hold the gate or read the finished file. Endings that run on other threads are
 * awaited with eventually(), since the file, the reservation and the published phase do not change
 * at the same moment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "config/windows.h"
#include "dictation_state/auth_epoch.h"
#include "macos/session/account_change.h"
#include "macos/session/native_recording.h"
#include "macos/session/publish.h"
#include "macos/session/session_world.h"
#include "native_dictation/audio_file_writer.h"
#include "quendle/native/qn_native_dictation.h"

namespace quendle::macos {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::SessionWorld;
using testing::write_tone;

Json coded(const std::string& code) {
    return Json{{"code", code}};
}

// A finishing body that hands each job to the test and lowers the gate as
// the real one does right after its recorder stop.
struct CapturedJobs {
    // The body captures `this`, so the object must stay alive and in place until its job has
    // arrived; tests make sure of that by waiting in first(). It should be installed before the
    // stop that produces the job.
    explicit CapturedJobs(SessionControl& control) {
        control.finish_body = [this](SessionControl& c, NativeFinishJob job) {
            (void)qn_native_recorder_stop();
            c.NATIVE_RECORDER_STOP_GATE.finish();
            // The job is stored on the finishing thread and read on the test's thread. The
            // recorder is stopped before the lock is taken, so a waiting reader is not held up by
            // it.
            std::lock_guard hold(mu);
            jobs.push_back(std::move(job));
        };
    }
    // Waits for a job and returns a copy of the oldest, or nullopt if none came in time. The lock
    // is taken anew for each poll; holding it during the wait would keep the body from adding the
    // job.
    std::optional<NativeFinishJob> first() {
        if (!eventually([&] {
                std::lock_guard hold(mu);
                return !jobs.empty();
            }))
            return std::nullopt;
        std::lock_guard hold(mu);
        return jobs.front();
    }
    std::mutex mu;
    std::vector<NativeFinishJob> jobs;
};

TEST(SessionStop, AStopPublishesTranscribingAndHandsTheRecordingOver) {
    SessionWorld w;
    CapturedJobs captured(w.control);
    ASSERT_TRUE(native_dictation_start(w.app, 2, 6, w.control));
    // Copied before the stop, because the stop empties the slot.
    const auto recording = *w.control.ACTIVE_NATIVE_RECORDING.with([](auto& r) { return r; });
    // Virtual time, so the duration in the job is exactly 1500 ms and not an approximation.
    w.clock.advance(1500ms);
    native_dictation_stop(w.app, w.control);

    auto state = *w.last_state();
    EXPECT_EQ(state["phase"], "transcribing");
    EXPECT_EQ(state["mode"], "translation");
    EXPECT_EQ(state["notice"], nullptr);
    EXPECT_EQ(state["deviceName"], "Built-in Microphone");
    EXPECT_EQ(state["localScopeId"], w.scope);
    auto job = captured.first();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->recording.audio_path, recording.audio_path);
    EXPECT_EQ(job->duration_ms, 1500u);
    EXPECT_EQ(job->mode, 2);
    EXPECT_FALSE(job->device_lost);
    EXPECT_TRUE(job->target.has_value()) << "the capture result travels with the recording";
    EXPECT_FALSE(w.control.NATIVE_RECORDING.load());
    EXPECT_EQ(w.control.NATIVE_RECORDING_MODE.load(), 0);
    EXPECT_TRUE(w.control.ACTIVE_NATIVE_RECORDING.with([](auto& r) { return !r; }));
    const auto asked = w.spawner.inner.asked();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "quendle-native-dictation-transcribe"),
              asked.end());
}

// With the default finishing body nothing is transcribed: the file and the reservation disappear
// and no further state follows.
TEST(SessionStop, UntilTheFinishingStepTheRecordingIsDiscardedQuietly) {
    SessionWorld w;
    ASSERT_TRUE(native_dictation_start(w.app, 0, 6, w.control));
    const std::size_t states = w.events("dictation-state").size();
    native_dictation_stop(w.app, w.control);
    ASSERT_TRUE(eventually([&] { return w.recordings().empty() && w.pending() == 0; }));
    EXPECT_EQ(w.events("dictation-state").size(), states + 1) << "only \"transcribing\"";
}

TEST(SessionStop, AFinishingThreadThatCannotStartRunsOnTheWorker) {
    SessionWorld w;
    // With the thread refused, the same step runs on the calling thread. That is why the checks
    // below need no waiting: all is done when the stop returns.
    w.spawner.inner.refuse("quendle-native-dictation-transcribe");
    ASSERT_TRUE(native_dictation_start(w.app, 0, 6, w.control));
    native_dictation_stop(w.app, w.control);
    EXPECT_TRUE(w.recordings().empty());
    EXPECT_EQ(w.pending(), 0u);
}

TEST(SessionStop, AStopWithoutARecordingRecordIsNoAudio) {
    SessionWorld w;
    // The flag and the session number are set by hand while the recording slot stays empty. The
    // stop has nothing to hand over and reports no_audio for session 9.
    w.control.NATIVE_RECORDING.store(true);
    w.control.NATIVE_LATEST_SESSION.store(9);
    native_dictation_stop(w.app, w.control);
    auto state = *w.last_state();
    EXPECT_EQ(state["phase"], "error");
    EXPECT_EQ(state["sessionId"], 9);
    EXPECT_EQ(state["error"],
              (Json{{"code", "device_unavailable"}, {"params", {{"reason", "no_audio"}}}}));
}

TEST(SessionStop, ARecordingStopsAtTheLimit) {
    SessionWorld w;
    // WAV: cheap to write through five minutes of virtual time.
    (void)config::DICTATION_SETTINGS().set_dictation_provider("speechmatics_streaming");
    const std::uint64_t session = w.press();
    ASSERT_TRUE(w.reaches("recording"));
    // The limit timer must be on the clock before time is advanced, or the jump of 300000 ms would
    // pass with nothing there to fire.
    ASSERT_TRUE(eventually([&] {
        const auto names = w.clock.scheduled_names();
        return std::count(names.begin(), names.end(), "quendle-native-recording-cap") == 1;
    }));
    w.clock.advance(300'000ms);
    ASSERT_TRUE(w.reaches("transcribing"));
    EXPECT_EQ((*w.last_state())["notice"], coded("limit_reached"));
    EXPECT_EQ((*w.last_state())["sessionId"], session);
}

TEST(SessionStop, ALostDeviceStopsItsRecordingAsDisconnected) {
    SessionWorld w;
    CapturedJobs captured(w.control);
    const std::uint64_t session = w.press();
    ASSERT_TRUE(w.reaches("recording"));

    // A loss for a session that is not the running one is noted but stops nothing, so the phase
    // stays "recording".
    on_recording_device_lost(w.app, session + 10, w.control);
    EXPECT_EQ(w.control.NATIVE_DEVICE_LOST_SESSION.load(), session + 10) << "only marked";
    EXPECT_EQ((*w.last_state())["phase"], "recording");

    on_recording_device_lost(w.app, session, w.control);
    ASSERT_TRUE(w.reaches("transcribing"));
    EXPECT_EQ((*w.last_state())["notice"], coded("device_disconnected"));
    auto job = captured.first();
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->device_lost);
    // The mark is cleared by the stop that used it, so it cannot affect a later session.
    EXPECT_EQ(w.control.NATIVE_DEVICE_LOST_SESSION.load(), 0u);
}

// The loss arrives from inside the recorder's start, before the recording is announced. It has to
// be remembered and acted on once the start is through, instead of being dropped.
TEST(SessionStop, ALossWhileTheRecorderStartsStillEndsAsDisconnected) {
    SessionWorld w;
    // Sessions of a fresh machine are numbered from 1.
    w.platform.on_call("capture.start_running", 1,
                       [&] { on_recording_device_lost(w.app, 1, w.control); });
    // The hook above names session 1, so the test makes sense only if this press really got that
    // number.
    ASSERT_EQ(w.press(), 1u);
    ASSERT_TRUE(w.reaches("transcribing"));
    EXPECT_EQ((*w.last_state())["notice"], coded("device_disconnected"));
}

// The C entry point takes just a session id, so it has to find the app and the control by itself.
// The test therefore uses the process-wide session_control() and a registered app handle instead
// of a SessionWorld.
TEST(SessionStop, TheRecordersLossReportReachesTheProcessOnItsOwnThread) {
    shell::headless::HeadlessApp app{shell::Hooks{}};
    ASSERT_TRUE(app.start(config::main_window_config()));
    config::set_app_handle(app);
    SessionControl& control = session_control();
    control.NATIVE_RECORDING.store(true);
    qn_native_recording_device_lost(5);
    // The report is passed to another thread, so the mark may appear after the call has returned.
    EXPECT_TRUE(eventually([&] { return control.NATIVE_DEVICE_LOST_SESSION.load() == 5; }));
    // This control outlives the test, and a flag left up would make later starts on it be refused.
    control.NATIVE_RECORDING.store(false);
}

TEST(SessionStop, AnOlderSessionsLossDoesNotColourTheStop) {
    SessionWorld w;
    ASSERT_TRUE(native_dictation_start(w.app, 0, 6, w.control));
    // A mark left by session 5 while session 6 records: the stop must give no notice, and must
    // still clear the mark.
    w.control.NATIVE_DEVICE_LOST_SESSION.store(5);
    native_dictation_stop(w.app, w.control);
    EXPECT_EQ((*w.last_state())["notice"], nullptr);
    EXPECT_EQ(w.control.NATIVE_DEVICE_LOST_SESSION.load(), 0u);
}

// Only one recorder can run, so a start that follows a stop has to wait until the finishing step
// has lowered the stop gate.
TEST(SessionStop, ASecondStartWaitsForTheRecorderStop) {
    SessionWorld w;
    std::promise<void> release;
    // The body is stored as a copyable function, and a shared_future can be copied into it where a
    // plain future cannot.
    auto released = release.get_future().share();
    w.control.finish_body = [released](SessionControl& c, NativeFinishJob job) {
        released.wait();
        finish_without_transcribing(c, std::move(job));
    };
    ASSERT_TRUE(native_dictation_start(w.app, 0, 6, w.control));
    native_dictation_stop(w.app, w.control);
    // Started on its own thread, because the call is expected to block until the release below.
    auto second = std::async(std::launch::async,
                             [&] { return native_dictation_start(w.app, 0, 7, w.control); });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    // While it waits, the second start has not taken over as the latest session.
    EXPECT_EQ(w.control.NATIVE_LATEST_SESSION.load(), 6u);
    release.set_value();
    EXPECT_TRUE(second.get());
    EXPECT_EQ((*w.last_state())["sessionId"], 7);
}

TEST(SessionCancel, ACancelledRecordingIsDiscardedWithoutRaisingTheOverlay) {
    SessionWorld w;
    ASSERT_TRUE(native_dictation_start(w.app, 0, 6, w.control));
    // The start raised the overlay, so it is hidden first; otherwise the test could not tell
    // whether the cancel raises it again.
    ASSERT_TRUE(w.app.hide_window(shell::kOverlayLabel));
    native_dictation_cancel(w.app, w.control);
    auto state = *w.last_state();
    EXPECT_EQ(state["phase"], "canceled");
    EXPECT_EQ(state["notice"], nullptr);
    EXPECT_EQ(state["localScopeId"], w.scope);
    EXPECT_FALSE(w.overlay_visible());
    // Checked without waiting: the file and the reservation are gone by the time the cancel
    // returns.
    EXPECT_TRUE(w.recordings().empty());
    EXPECT_EQ(w.pending(), 0u);
    EXPECT_FALSE(w.control.NATIVE_RECORDING.load());
}

// The command comes from the overlay window without a session id, which means the recording now
// running.
TEST(SessionCancel, TheCancelRowOnARecordingHidesTheBoard) {
    SessionWorld w;
    w.press();
    ASSERT_TRUE(w.reaches("recording"));
    // The board is shown on the event loop after the phase goes out.
    ASSERT_TRUE(eventually([&] { return w.overlay_visible(); }));
    auto reply = w.app.call("overlay", "cancel_native_dictation", Json::object());
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value, true);
    ASSERT_TRUE(w.reaches("canceled"));
    EXPECT_FALSE(w.overlay_visible());
}

TEST(SessionCancel, AFailingHideIsTheCancelRowsReply) {
    // Without an overlay window the hide must fail, and its message becomes the reply of the
    // command.
    SessionWorld w(true, /*with_overlay=*/false);
    w.press();
    ASSERT_TRUE(w.reaches("recording"));
    auto reply = w.app.call("main", "cancel_native_dictation", Json::object());
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "dictation board window is unavailable");
}

// Cancels a session that is past recording. It is built from a published snapshot and a
// reservation for session 5, with no recorder involved.
TEST(SessionCancel, TheCancelRowOnAProcessingSession) {
    SessionWorld w;
    auto snapshot = dictation_state::DictationSnapshot::create(
        5, "assistant", dictation_state::Phase::transcribing);
    snapshot.local_scope_id = w.scope;
    (void)dictation_state::DICTATION_STATE().with([&](auto& s) { return s.publish(snapshot); });
    (void)dictation_state::PENDING_RESULTS().with(
        [&](auto& p) { return p.reserve(w.scope, 5, 1); });
    ASSERT_TRUE(w.app.hide_window(shell::kOverlayLabel));

    struct Row {
        const char* name;
        Json args;
        bool ok;
        Json reply;
    };
    // An id that matches nothing, or no id while nothing records, is answered with false. A
    // malformed id makes the call itself fail, and the reply column is then not compared.
    const Row rows[] = {
        {"no session while nothing records", Json::object(), true, false},
        {"another session", {{"sessionId", 4}}, true, false},
        {"a negative id", {{"sessionId", -1}}, false, nullptr},
        {"an id as text", {{"sessionId", "5"}}, false, nullptr},
    };
    for (const auto& row : rows) {
        auto reply = w.app.call("main", "cancel_native_dictation", row.args);
        EXPECT_EQ(reply.ok, row.ok) << row.name << ": " << reply.value.dump();
        if (row.ok) {
            EXPECT_EQ(reply.value, row.reply) << row.name;
        }
    }
    // None of the rows above may have canceled session 5 by accident.
    EXPECT_TRUE(session_not_canceled(5, w.control));

    auto reply = w.app.call("main", "cancel_native_dictation", {{"sessionId", 5}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value, true);
    auto state = *w.last_state();
    EXPECT_EQ(state["phase"], "canceled");
    EXPECT_EQ(state["mode"], "assistant");
    // A cancel during processing carries a notice, unlike a cancel during recording, where it is
    // null.
    EXPECT_EQ(state["notice"], coded("processing_canceled"));
    EXPECT_EQ(state["localScopeId"], w.scope);
    EXPECT_FALSE(session_not_canceled(5, w.control));
    EXPECT_EQ(w.pending(), 0u);
    EXPECT_FALSE(w.overlay_visible()) << "shown by the publish, hidden by the row";

    auto again = w.app.call("main", "cancel_native_dictation", {{"sessionId", 5}});
    EXPECT_EQ(again.value, false) << "a finished session";
}

// Reads four bytes with the lowest first, starting from the highest: 24 08 00 00 (hex) gives 0, 0,
// 8, then 8 * 256 + 36 = 2084. The cast to unsigned char keeps bytes above 7F from being
// sign-extended into the result. The caller must make sure that at + 3 is inside the string.
std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Plays a tone into the simulated microphone and reads the file that the finishing step receives,
// once as WAV for the streaming provider and once as M4A for batch.
TEST(SessionHandOver, TheFinishingStepGetsWhatTheMicrophoneHeard) {
    for (const bool streaming : {true, false}) {
        SessionWorld w;
        (void)config::DICTATION_SETTINGS().set_dictation_provider(
            streaming ? "speechmatics_streaming" : "speechmatics");
        write_tone(w.temp / "tone.wav", 16000);
        ASSERT_TRUE(w.platform.play_file(w.temp / "tone.wav")) << streaming;
        std::promise<std::string> handed;
        w.control.finish_body = [&handed](SessionControl& c, NativeFinishJob job) {
            // The recorder must be stopped before the file is read, since the container is
            // complete only then.
            const std::int32_t status = qn_native_recorder_stop();
            c.NATIVE_RECORDER_STOP_GATE.finish();
            std::ifstream in(job.recording.audio_path, std::ios::binary);
            // A failed stop hands over an empty string, which the size check in the test turns
            // into a failure instead of a hang on the future.
            handed.set_value(status == 0 ? std::string(std::istreambuf_iterator<char>(in), {})
                                         : std::string());
            // The guard deletes the file when the body returns, after its bytes have been copied
            // out; the wait at the end of the test relies on this.
            NativeRecordingFile file(job.recording.audio_path);
        };
        w.press();
        ASSERT_TRUE(w.reaches("recording")) << streaming;
        w.clock.advance(500ms);
        ASSERT_TRUE(finish_native_dictation(w.app, std::nullopt, w.control)) << streaming;
        const std::string bytes = handed.get_future().get();
        // A fatal check, because the code below reads fixed offsets up to 44 and would run past
        // the end of a short file.
        ASSERT_GT(bytes.size(), 1000u) << streaming;
        if (streaming) {
            EXPECT_EQ(bytes.substr(0, 4), "RIFF");
            // A RIFF size leaves out the first 8 bytes, and the data size leaves out the 44-byte
            // header: a file of 2044 bytes must say 2036 at offset 4 and 2000 at offset 40.
            EXPECT_EQ(le32(bytes, 4), bytes.size() - 8) << "the real sizes once finished";
            EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
            double power = 0;
            // Walks the 16-bit samples after the header; the bound at + 1 skips an odd last byte.
            for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
                // The two bytes are joined as an int and then narrowed, which restores the sign:
                // FF FF becomes 65535 and then -1.
                const auto s =
                    static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                              (static_cast<unsigned char>(bytes[at + 1]) << 8));
                power += static_cast<double>(s) * s;
            }
            // A mean square above 1e6 is an average level above 1000 on a scale that ends at
            // 32767. Silence would give 0.
            EXPECT_GT(power / ((bytes.size() - 44) / 2), 1e6) << "the tone, not silence";
        } else {
            // In an MP4 file the first four bytes are the size of the first box and the next four
            // its type.
            EXPECT_EQ(bytes.substr(4, 4), "ftyp");
        }
        ASSERT_TRUE(eventually([&] { return w.recordings().empty(); })) << streaming;
    }
}

TEST(SessionAccount, ASwitchWhileRecordingCancelsTheOldAccountsRecording) {
    SessionWorld w;
    w.press();
    ASSERT_TRUE(w.reaches("recording"));
    // The epoch moves first and the session is told afterwards, so the running recording already
    // belongs to an older epoch when it is looked at.
    const std::uint64_t epoch = dictation_state::bump_auth_epoch();
    on_auth_epoch_changed(w.app, epoch, w.control);
    ASSERT_TRUE(eventually([&] { return !w.control.NATIVE_RECORDING.load(); }));
    ASSERT_TRUE(eventually([&] { return w.recordings().empty(); }));
    // The worker deletes the file before it releases the reservation.
    EXPECT_TRUE(eventually([&] { return w.pending() == 0; }));
    auto state = *w.last_state();
    // The page ends on "idle" under the new epoch, not on a "canceled" that would belong to the
    // former account.
    EXPECT_EQ(state["phase"], "idle");
    EXPECT_EQ(state["authEpoch"], std::to_string(epoch));
}

TEST(SessionAccount, ASwitchDuringTheRecorderStartCancelsOnceItIsRecorded) {
    SessionWorld w;
    // The switch happens inside the recorder's start, when there is no recorded session to cancel
    // yet.
    w.platform.on_call("capture.start_running", 1, [&] {
        on_auth_epoch_changed(w.app, dictation_state::bump_auth_epoch(), w.control);
    });
    w.press();
    // The recorder did start, so it must be stopped again; waiting for this call first keeps the
    // checks below from passing before the cancel has begun.
    ASSERT_TRUE(eventually([&] { return w.platform.call_count("capture.stop_running") > 0; }));
    ASSERT_TRUE(eventually([&] { return !w.control.NATIVE_RECORDING.load(); }));
    ASSERT_TRUE(eventually([&] { return w.recordings().empty(); }));
    EXPECT_TRUE(eventually([&] { return w.pending() == 0; }));
    EXPECT_NE(w.phases().back(), "recording");
}

}  // namespace
}  // namespace quendle::macos
