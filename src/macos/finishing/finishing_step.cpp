/*
 * Takes one stopped recording from the recorder's stop to its last publish, on a single thread and
 * in a fixed order. The first stage stops the recorder, lowers the stop gate and condenses the
 * stop status into FinishFlags; the second checks the audio, obtains a transcription and hands it
 * to FinishingRun. A realtime transcript is preferred, and the batch upload runs only when none
 * came. Each failed check ends the run through FinishingRun's fail, so later steps can rely on
 * usable audio and an owner that was current when checked.
 */
#include "macos/finishing/finishing_step.h"

#include <sys/stat.h>

#include <exception>
#include <filesystem>

#include "common/debug_log.h"
#include "macos/finishing/audio_duration.h"
#include "macos/finishing/batch_transcription.h"
#include "macos/finishing/finishing_run.h"
#include "macos/session/native_recording.h"
#include "quendle/native/qn_native_dictation.h"

namespace quendle::macos {
namespace {

std::uint64_t file_size(const std::string& path) {
    struct stat st {};
    // A missing or unreadable file counts as 0 bytes, the same as an empty one, so callers need no
    // separate error path.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// The file's size only for a clean, kept stop whose audio has a length.
std::uint64_t usable_bytes(const std::string& path, const FinishFlags& flags) {
    // A stop status of -8 arrives as handed_off with clean false, so it yields 0 here without the
    // file being opened.
    if (!flags.clean || flags.handed_off) return 0;
    const auto duration = audio_duration_ms(path);
    if (!duration || *duration == 0) return 0;
    return file_size(path);
}

}  // namespace

void native_dictation_finalize_transcribe_and_finish(SessionControl& control, NativeFinishJob job) {
    // The gate must come down on every path, or no recording could start again.
    bool gate_released = false;
    try {
        NativeDictationTiming timing(job.recording.session, job.stop_instant_ms, control.clock);
        timing.mark("workerStarted", std::nullopt);
        const std::int32_t status = qn_native_recorder_stop();
        // Raised only after the recorder has stopped, so the realtime side is not told to end
        // while audio is still being recorded.
        if (job.recording.realtime) job.recording.realtime->stop->store(true);
        play_cue(1);
        // Lowered before the slow part: holding it through the upload and insertion would block
        // the next recording for that whole time.
        control.NATIVE_RECORDER_STOP_GATE.finish();
        gate_released = true;
        const std::uint64_t size = file_size(job.recording.audio_path);
        timing.mark("audioFinalized", size);
        debug_log("native dictation: recording stopped, file=" +
                  std::filesystem::path(job.recording.audio_path).string() +
                  " bytes=" + std::to_string(size));
        const FinishFlags flags{job.duration_ms, status == 0, status == -8, job.device_lost};
        native_dictation_transcribe_and_finish(control, *job.app, job.recording, flags, job.mode,
                                               job.target, timing);
    } catch (const std::exception& e) {
        debug_log(std::string("native dictation: finishing failed: ") + e.what());
    } catch (...) {
        debug_log("native dictation: finishing failed");
    }
    if (!gate_released) control.NATIVE_RECORDER_STOP_GATE.finish();
}

void native_dictation_transcribe_and_finish(SessionControl& control, shell::App& app,
                                            const ActiveNativeRecording& recording,
                                            const FinishFlags& flags, std::uint8_t mode,
                                            const std::optional<CapturedTarget>& target,
                                            NativeDictationTiming& timing) {
    NativeRecordingFile file(recording.audio_path);
    if (flags.handed_off) file.hand_off();
    FinishingRun run(control, app, recording, flags.duration_ms, mode);

    const std::uint64_t usable = usable_bytes(recording.audio_path, flags);
    timing.mark("audioValidated", usable);
    if (auto invalid = native_recording_validation_error(flags.duration_ms, usable)) {
        // The validation sees only duration and size, so the lost device is added here, as the
        // reason "disconnected".
        if (invalid->code == "device_unavailable" && flags.device_lost)
            invalid = dictation_state::Coded("device_unavailable").with("reason", "disconnected");
        return run.fail(*invalid);
    }
    // Checked before any transcript is fetched, so audio recorded under one account is not
    // uploaded after a switch to another.
    if (!run.owner_current()) return run.fail(dictation_state::Coded("account_changed"));

    std::optional<NativeTranscription> transcription;
    if (recording.realtime) {
        transcription = wait_for_realtime_result(control, recording, timing);
        if (transcription)
            start_realtime_confirmation(control, app, recording, *transcription, flags.duration_ms);
    }
    if (!transcription) {
        auto batch = run.batch_transcription(usable, timing);
        if (!batch) return run.fail(batch.error());
        transcription = std::move(batch.value());
    }
    run.transcribed(*transcription, usable, timing, target);
}

}  // namespace quendle::macos
