/*
 * Checks native_dictation_start from the first readiness test to a running recording, and the
 * level meter that runs beside it. SessionWorld supplies a simulated platform, a virtual clock, a
 * recording spawner and a SessionControl; each test arranges one condition, calls the start and
 * reads the published state together with the control's fields. A failed start must give back
 * whatever it took: the reservation, the file, the capture target and the recording flag. Work on
 * other threads is awaited with eventually(), and virtual time moves only when a test advances it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "config/native_session.h"
#include "macos/session/session_world.h"
#include "support/debug_lines.h"

namespace quendle::macos {
namespace {

using quendle::testing::debug_lines;

using namespace std::chrono_literals;
using testing::eventually;
using testing::SessionWorld;

// "params" is left out when null, because the comparison is exact and {"code": "x"} differs from
// the same object with a null "params".
Json coded(const std::string& code, Json params = nullptr) {
    Json out = {{"code", code}};
    if (!params.is_null()) out["params"] = std::move(params);
    return out;
}

// Each row spoils one condition in an otherwise working world. While the gate is still undecided
// the phase is "preparing" with no error; the other rows end in "error" with a code. The cleanup
// checks after the call are the same for all rows.
TEST(SessionStart, EachFailureIsPublishedAndLeavesNothingBehind) {
    struct Row {
        const char* name;
        std::function<void(SessionWorld&)> arrange;
        std::string phase;
        Json error;  // null: none
    };
    const Row rows[] = {
        {"gate never set", [](SessionWorld&) { SessionWorld::set_gate(std::string(), {}); },
         "preparing", nullptr},
        {"checking the session",
         [](SessionWorld& w) { SessionWorld::set_gate("checking_session", w.scope); }, "preparing",
         nullptr},
        {"account sync failed",
         [](SessionWorld& w) { SessionWorld::set_gate("account_sync_failed", w.scope); }, "error",
         coded("not_ready", {{"reason", "account_sync_failed"}})},
        {"no owner", [](SessionWorld&) { SessionWorld::set_gate(std::nullopt, std::nullopt); },
         "error", coded("not_ready", {{"reason", "sign_in_required"}})},
        {"not authorized", [](SessionWorld&) { config::NATIVE_SESSION_AUTHORIZED().store(false); },
         "error", coded("unauthorized")},
        {"32 results pending",
         [](SessionWorld&) {
             dictation_state::PENDING_RESULTS().with([](dictation_state::PendingResults& p) {
                 // Sessions 100 to 131 make 32 reservations for another scope, which leaves no
                 // room for the one this start needs.
                 for (std::uint64_t s = 100; s < 132; ++s) (void)p.reserve("other", s, 1);
             });
         },
         "error", coded("history_write_failed", {{"reason", "pending_full"}})},
        {"another account signed in",
         [](SessionWorld&) { SessionWorld::open_gate("scope-of-someone-else"); }, "error",
         coded("account_changed")},
        {"a legacy server without a record",
         [](SessionWorld&) {
             (void)config::DICTATION_SETTINGS().set_dictation_api_base_url("", "quendle", false);
             // Stored after the server change, so the flag is true whatever that change did to it,
             // and the refusal comes from the absent session record.
             config::NATIVE_SESSION_AUTHORIZED().store(true);
         },
         "error", coded("unauthorized")},
        {"folder is a link",
         [](SessionWorld& w) {
             // The folder refusal tested in the recording tests reaches the page as a storage
             // problem, without the path.
             std::filesystem::create_directory(w.temp / "elsewhere");
             std::filesystem::create_directory_symlink(w.temp / "elsewhere",
                                                       native_recording_directory());
         },
         "error", coded("device_unavailable", {{"reason", "storage"}})},
        {"microphone denied",
         [](SessionWorld& w) { w.platform.set_microphone(sim::PermissionState::denied); }, "error",
         coded("permission_denied", {{"permission", "microphone"}})},
        {"microphone undetermined: the prompt denies it",
         [](SessionWorld& w) { w.platform.set_microphone(sim::PermissionState::undetermined); },
         "error", coded("permission_denied", {{"permission", "microphone"}})},
        {"no input device", [](SessionWorld& w) { w.platform.set_input_devices({}, std::nullopt); },
         "error", coded("device_unavailable", {{"reason", "no_device"}})},
        {"pinned microphone missing",
         [](SessionWorld&) { (void)config::DICTATION_SETTINGS().set_native_microphone("gone"); },
         "error", coded("device_unavailable", {{"reason", "selected_missing"}})},
        {"file type not offered", [](SessionWorld& w) { w.platform.fail("capture.file_types"); },
         "error", coded("device_unavailable")},
    };
    for (const auto& row : rows) {
        // A new world for each row, so the simulated devices, permissions and hooks of one row do
        // not reach the next.
        SessionWorld w;
        row.arrange(w);
        // The pinned microphone is cleared directly after the call, before any check, so that a
        // fatal check cannot leave it set for later tests.
        EXPECT_FALSE(native_dictation_start(w.app, 0, 1, w.control)) << row.name;
        (void)config::DICTATION_SETTINGS().set_native_microphone(std::nullopt);

        auto state = w.last_state();
        ASSERT_TRUE(state) << row.name;
        EXPECT_EQ((*state)["phase"], row.phase) << row.name;
        EXPECT_EQ((*state)["error"], row.error) << row.name;
        // A failed start names no scope, even in rows where an account is signed in; only the
        // current epoch is given.
        EXPECT_EQ((*state)["localScopeId"], nullptr) << row.name;
        EXPECT_EQ((*state)["authEpoch"], std::to_string(dictation_state::auth_epoch())) << row.name;
        EXPECT_FALSE(w.control.NATIVE_RECORDING.load()) << row.name;
        EXPECT_EQ(w.control.NATIVE_RECORDING_MODE.load(), 0) << row.name;
        // In the full row the 32 foreign reservations must survive. Only the start's own may go,
        // so the expected count is 32 there and 0 elsewhere.
        const std::size_t others = std::string(row.name) == "32 results pending" ? 32 : 0;
        EXPECT_EQ(w.pending(), others) << row.name << ": the reservation is released";
        EXPECT_TRUE(w.recordings().empty()) << row.name << ": no file is left";
        EXPECT_FALSE(NATIVE_RECORDING_TARGET().with([](auto& t) { return t.has_value(); }))
            << row.name;
        EXPECT_TRUE(w.overlay_visible()) << row.name;
        EXPECT_TRUE(w.control.ACTIVE_NATIVE_RECORDING.with([](auto& r) { return !r; })) << row.name;
    }
}

TEST(SessionStart, WithoutABaseUrlTheStartFailsAsNotConfigured) {
    // The base URL is a setting of the whole process, so this case can only be tested while
    // nothing has set it.
    if (config::dictation_api_base_url()) GTEST_SKIP() << "another test of this process set one";
    SessionWorld w(/*with_base_url=*/false);
    EXPECT_FALSE(native_dictation_start(w.app, 0, 1, w.control));
    EXPECT_EQ((*w.last_state())["error"], coded("network", {{"reason", "not_configured"}}));
    EXPECT_EQ(w.pending(), 0u);
}

TEST(SessionStart, AGateChangedDuringTheStartIsPublishedWithoutRaisingTheOverlay) {
    SessionWorld w;
    w.platform.set_microphone(sim::PermissionState::denied);
    // The hook runs in the middle of the start. It opens the gate for the same scope again, and
    // even that counts as a change: the error is still published, but the overlay must stay down.
    w.platform.on_call("capture.device_input", 1, [&] { SessionWorld::open_gate(w.scope); });
    EXPECT_FALSE(native_dictation_start(w.app, 0, 1, w.control));
    EXPECT_EQ((*w.last_state())["phase"], "error");
    EXPECT_FALSE(w.overlay_visible());
}

TEST(SessionStart, ARunningRecordingRefusesASecondAdmissionSilently) {
    SessionWorld w;
    // The flag alone stands for a running recording. The refused start must not publish, must not
    // reserve, and must not clear a flag that belongs to the other session.
    w.control.NATIVE_RECORDING.store(true);
    EXPECT_FALSE(native_dictation_start(w.app, 0, 1, w.control));
    EXPECT_TRUE(w.phases().empty());
    EXPECT_EQ(w.pending(), 0u);
    EXPECT_TRUE(w.control.NATIVE_RECORDING.load());
}

// Mode 1 and session 4 are followed through the published state, the control's fields and the
// stored recording, which must agree with each other.
TEST(SessionStart, ARecordingStartsOnItsFileAndIsPublished) {
    SessionWorld w;
    const std::string log =
        debug_lines([&] { ASSERT_TRUE(native_dictation_start(w.app, 1, 4, w.control)); });

    auto state = *w.last_state();
    EXPECT_EQ(state["phase"], "recording");
    EXPECT_EQ(state["mode"], "assistant");
    EXPECT_EQ(state["sessionId"], 4);
    EXPECT_EQ(state["localScopeId"], w.scope);
    EXPECT_EQ(state["startedAtMs"], w.clock.wall_ms());
    // 300000 ms is five minutes, the limit at which the stop tests see a recording end by itself.
    EXPECT_EQ(state["limitMs"], 300000);
    EXPECT_EQ(state["deviceName"], "Built-in Microphone");
    EXPECT_TRUE(w.overlay_visible());
    EXPECT_EQ(w.control.NATIVE_LATEST_SESSION.load(), 4u);
    EXPECT_EQ(w.control.NATIVE_RECORDING_MODE.load(), 1);
    EXPECT_EQ(w.pending(), 1u);

    // The lambda returns a copy made under the lock, so the checks below do not hold it.
    const auto recording = *w.control.ACTIVE_NATIVE_RECORDING.with([](auto& r) { return r; });
    EXPECT_EQ(recording.session, 4u);
    EXPECT_EQ(recording.owner.scope, w.scope);
    EXPECT_EQ(recording.owner.auth_epoch, dictation_state::auth_epoch());
    EXPECT_EQ(recording.api_base_url, "https://api.example.com");
    EXPECT_EQ(recording.provider, 0);
    // The default provider sends the whole file afterwards, so there is no realtime worker.
    EXPECT_EQ(recording.realtime, nullptr);
    EXPECT_EQ(std::filesystem::path(recording.audio_path).extension(), ".m4a");
    EXPECT_EQ(w.recordings(), std::vector<std::string>{recording.audio_path});
    EXPECT_NE(log.find("native dictation: speechmatics recording started -> " +
                       recording.audio_path + "\n"),
              std::string::npos)
        << log;
    // The start cue and the first meter event may come after the start has returned, so they are
    // awaited.
    ASSERT_TRUE(eventually([&] { return !w.platform.cue_events().empty(); }));
    ASSERT_TRUE(eventually([&] { return !w.events("native-dictation-meter").empty(); }));
}

// The streaming provider records to WAV. With no client installed the recording still starts,
// keeps its file and falls back to batch transcription.
TEST(SessionStart, AStreamingRecordingWithoutARealtimeClientGoesToBatch) {
    SessionWorld w;
    (void)config::DICTATION_SETTINGS().set_dictation_provider("deepgram_streaming");
    const std::string log =
        debug_lines([&] { ASSERT_TRUE(native_dictation_start(w.app, 0, 2, w.control)); });
    const auto recording = *w.control.ACTIVE_NATIVE_RECORDING.with([](auto& r) { return r; });
    EXPECT_EQ(std::filesystem::path(recording.audio_path).extension(), ".wav");
    EXPECT_EQ(recording.realtime, nullptr);
    EXPECT_NE(log.find("native dictation: realtime worker failed: no realtime client; using batch"),
              std::string::npos)
        << log;
}

TEST(SessionStart, AStreamingRecordingRunsItsRealtimeClientUntilTheStopFlag) {
    SessionWorld w;
    (void)config::DICTATION_SETTINGS().set_dictation_provider("speechmatics_streaming");
    std::promise<RealtimeJob> seen;
    w.control.speechmatics_realtime = [&seen](const RealtimeJob& job) -> RealtimeOutcome {
        // The job is handed out before the loop so the test can inspect it while the client runs.
        // A promise takes one value, so a second run of the client would throw here.
        seen.set_value(job);
        while (!job.stop->load()) std::this_thread::sleep_for(1ms);
        return NativeTranscription{"t-1", "hello", {}, std::nullopt, std::nullopt};
    };
    ASSERT_TRUE(native_dictation_start(w.app, 0, 3, w.control));
    // Blocks until the realtime worker has really entered the client.
    const RealtimeJob job = seen.get_future().get();
    const auto recording = *w.control.ACTIVE_NATIVE_RECORDING.with([](auto& r) { return r; });
    ASSERT_NE(recording.realtime, nullptr);
    EXPECT_EQ(job.audio_path, recording.audio_path);
    EXPECT_EQ(job.owner, recording.owner);
    EXPECT_EQ(job.language, "auto");
    const auto asked = w.spawner.inner.asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "quendle-speechmatics-realtime"), 1);

    // The stop raises the job's stop flag, which ends the client's loop and lets its result
    // through.
    native_dictation_stop(w.app, w.control);
    // The receiver is moved out under the lock and waited on outside it, so the worker is not
    // blocked by the wait.
    auto receiver = recording.realtime->result.with([](auto& r) { return std::move(r); });
    ASSERT_TRUE(receiver);
    auto outcome = receiver->get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome.value().text, "hello");
}

TEST(SessionMeter, EmitsAtOnceThenEvery40MsUntilTheRecordingEnds) {
    SessionWorld w;
    ASSERT_TRUE(native_dictation_start(w.app, 0, 4, w.control));
    ASSERT_TRUE(eventually([&] { return w.events("native-dictation-meter").size() == 1; }));
    // The meter writes the session id as text, while the dictation state carries it as a number.
    EXPECT_EQ(w.events("native-dictation-meter")[0].dump(), R"({"level":0.0,"sessionId":"4"})");
    EXPECT_EQ(w.events("native-dictation-meter", "overlay").size(), 1u) << "to every window";

    // The meter thread must already be asleep on the virtual clock; time advanced before that
    // would not wake it, and the second event would not come.
    ASSERT_TRUE(eventually([&] { return w.clock.sleeping() > 0; }));
    w.clock.advance(kMeterPeriod);
    ASSERT_TRUE(eventually([&] { return w.events("native-dictation-meter").size() == 2; }));

    native_dictation_stop(w.app, w.control);
    // Workers may be asleep on the virtual clock, so each poll moves it one period until the last
    // of them has ended.
    ASSERT_TRUE(eventually([&] {
        w.clock.advance(kMeterPeriod);
        return w.spawner.running() == 0;
    }));
    // Time went on during the wait, yet the count is still two: nothing is emitted once the
    // recording is over.
    EXPECT_EQ(w.events("native-dictation-meter").size(), 2u);
}

}  // namespace
}  // namespace quendle::macos
