#pragma once
// What happens to one stopped recording: the recorder stopped and the gate
// lowered, the audio checked, the realtime transcript taken or the file
// uploaded, then the follow-up, or polish and insertion, each outcome
// published as the dictation's phase. Runs on "quendle-native-dictation-
// transcribe", never on the event-loop thread, and holds no lock across a
// request, a wait or the insertion.

#include <cstdint>
#include <optional>

#include "macos/finishing/dictation_timing.h"
#include "macos/finishing/native_transcription.h"
#include "macos/session/session_control.h"

namespace quendle::macos {

// What the recorder's stop left for the rest of the step.
struct FinishFlags {
    std::uint64_t duration_ms = 0;
    bool clean = false;       // the recorder stop returned 0
    bool handed_off = false;  // the recorder stop returned -8
    bool device_lost = false;
};

// The production finishing body; blocks for the whole dictation.
void native_dictation_finalize_transcribe_and_finish(SessionControl& control, NativeFinishJob job);

// Everything after the recorder stopped.
void native_dictation_transcribe_and_finish(SessionControl& control, shell::App& app,
                                            const ActiveNativeRecording& recording,
                                            const FinishFlags& flags, std::uint8_t mode,
                                            const std::optional<CapturedTarget>& target,
                                            NativeDictationTiming& timing);

// The recording's realtime transcript: at most 20 s for the worker's outcome,
// none when the slot is empty, the worker failed or stayed silent.
std::optional<NativeTranscription> wait_for_realtime_result(SessionControl& control,
                                                            const ActiveNativeRecording& recording,
                                                            NativeDictationTiming& timing);

// Starts the detached "quendle-realtime-confirmation" for a realtime transcript.
void start_realtime_confirmation(SessionControl& control, shell::App& app,
                                 const ActiveNativeRecording& recording,
                                 const NativeTranscription& transcription,
                                 std::uint64_t duration_ms);

}  // namespace quendle::macos
