// The end of a recording on "quendle-ptt-recorder": a stop hands it to the
// finishing thread, a cancel discards it. Also the recorder the worker drives.
#include "common/debug_log.h"
#include "dictation_state/delivery.h"
#include "macos/session/native_recording.h"
#include "macos/session/publish.h"
#include "macos/session/session_control.h"
#include "quendle/native/qn_native_dictation.h"

namespace quendle::macos {
namespace {

using dictation_state::Coded;
using dictation_state::Phase;

// The worker's recorder, bound to the application of one effect.
class NativeRecorder final : public PttRecorder {
  public:
    // Keeps references only, so the app and the control must outlive the recorder.
    NativeRecorder(shell::App& app, SessionControl& control) : app_(app), control_(control) {}

    bool start(std::uint8_t mode, std::uint64_t session) override {
        return native_dictation_start(app_, mode, session, control_);
    }
    void stop() override { native_dictation_stop(app_, control_); }
    void stop_at_limit() override { native_dictation_stop_at_limit(app_, control_); }
    void cancel() override { native_dictation_cancel(app_, control_); }
    // A stop or cancel takes the mode it finds here, so a change made while recording still
    // decides the mode that gets published.
    void set_mode(std::uint8_t mode) override { control_.NATIVE_RECORDING_MODE.store(mode); }

  private:
    shell::App& app_;
    SessionControl& control_;
};

}  // namespace

void native_dictation_stop(shell::App& app, SessionControl& control) {
    native_dictation_stop_with_notice(app, std::nullopt, control);
}

void native_dictation_stop_at_limit(shell::App& app, SessionControl& control) {
    native_dictation_stop_with_notice(app, Coded("limit_reached"), control);
}

// Takes the session state apart, publishes "transcribing", then hands everything the finish needs
// to a thread as one job.
void native_dictation_stop_with_notice(shell::App& app, std::optional<Coded> notice,
                                       SessionControl& control) {
    // The exchange lets one caller through: a second stop, or a cancel racing this one, reads
    // false and leaves the state below alone.
    if (!control.NATIVE_RECORDING.exchange(false)) return;
    const std::uint64_t stop_instant = control.clock.steady_ms();
    const std::uint64_t duration_ms = take_native_recording_duration(control);
    const std::uint8_t mode = control.NATIVE_RECORDING_MODE.exchange(0);
    // Leaves an empty target behind, so the next recording cannot inherit this one's.
    auto target = NATIVE_RECORDING_TARGET().with([](auto& t) { return std::exchange(t, {}); });
    auto recording =
        control.ACTIVE_NATIVE_RECORDING.with([](auto& r) { return std::exchange(r, {}); });
    // With no active recording there is no owner to name, so the error goes out under the latest
    // session without one. The native recorder is stopped all the same.
    if (!recording) {
        debug_log("native dictation: recording stopped without a temporary audio path");
        (void)qn_native_recorder_stop();
        dictation_state::NativeUpdate update;
        update.error = Coded("device_unavailable").with("reason", "no_audio");
        publish_native(app, control.NATIVE_LATEST_SESSION.load(), mode, std::nullopt, Phase::error,
                       std::move(update), true);
        return;
    }
    // Reading the mark also clears it. A loss marked for session 7 counts if recording 7 is the
    // one stopping; a mark for another session is dropped. A loss replaces the notice passed in,
    // such as "limit_reached".
    const bool lost = control.NATIVE_DEVICE_LOST_SESSION.exchange(0) == recording->session;
    if (lost) notice = Coded("device_disconnected");
    dictation_state::NativeUpdate update;
    update.device_name = recording->device_name;
    update.notice = std::move(notice);
    publish_native(app, recording->session, mode, recording->owner, Phase::transcribing,
                   std::move(update), true);

    // Raised before the thread exists, so the finish cannot lower the gate ahead of this.
    control.NATIVE_RECORDER_STOP_GATE.begin();
    // Shared with the thread's callback, so the job is still here to run if the spawn fails. The
    // recording is moved in last, after the publish has read its session and owner.
    auto job = std::make_shared<NativeFinishJob>(NativeFinishJob{
        &app, std::move(*recording), std::move(target), duration_ms, lost, mode, stop_instant});
    auto started = control.spawner.spawn("quendle-native-dictation-transcribe",
                                         [&control, job] { control.finish_body(control, *job); });
    if (!started) {
        debug_log("native dictation: could not start transcription worker: " + started.error());
        // Here rather than nowhere, so the stop gate is still lowered.
        control.finish_body(control, std::move(*job));
    }
}

void native_dictation_cancel(shell::App& app, SessionControl& control) {
    if (!control.NATIVE_RECORDING.exchange(false)) return;
    std::int32_t status = 0;
    (void)finalize_native_recording(control, [&] { status = qn_native_recorder_stop(); });
    control.NATIVE_DEVICE_LOST_SESSION.store(0);
    const std::uint8_t mode = control.NATIVE_RECORDING_MODE.exchange(0);
    NATIVE_RECORDING_TARGET().with([](auto& t) { t.reset(); });

    // This lock is held to the end of the function, across the delete and the publish; a stop
    // holds it just for the exchange.
    auto active = control.ACTIVE_NATIVE_RECORDING.lock();
    if (!*active) return;
    const ActiveNativeRecording recording = std::move(**active);
    active->reset();
    if (recording.realtime) recording.realtime->stop->store(true);
    // After -8 the recorder still keeps the file and deletes it on its own late finish.
    if (status != -8) delete_native_recording(recording.audio_path, "canceled");
    dictation_state::discard_pending_session(recording.session);
    publish_native(app, recording.session, mode, recording.owner, Phase::canceled,
                   dictation_state::NativeUpdate{}, false);
}

void finish_without_transcribing(SessionControl& control, NativeFinishJob job) {
    const std::int32_t status = qn_native_recorder_stop();
    if (job.recording.realtime) job.recording.realtime->stop->store(true);
    play_cue(1);
    // Lowered once the recorder has stopped; the file and the pending session are dealt with after
    // that.
    control.NATIVE_RECORDER_STOP_GATE.finish();
    {
        NativeRecordingFile file(job.recording.audio_path);
        // The recorder deletes a file it kept once its late finish arrives.
        if (status == -8) file.hand_off();
    }
    dictation_state::discard_pending_session(job.recording.session);
}

void install_native_dictation(SessionControl& control) {
    // Runs before the factory is set, so no recorder made by it can have a file here yet.
    cleanup_stale_native_recordings();
    control.effects.set_recorder_factory(
        [&control](shell::App& app) { return std::make_unique<NativeRecorder>(app, control); });
}

}  // namespace quendle::macos
