#pragma once
// One run of the finishing step after its audio was checked: the publish
// rules every phase goes through, the batch upload with its resends, and what
// a transcription leads to.

#include <cstdint>
#include <optional>

#include "common/result.h"
#include "dictation_state/native_update.h"
#include "dictation_state/types.h"
#include "macos/finishing/dictation_timing.h"
#include "macos/finishing/native_transcription.h"
#include "macos/session/session_control.h"

namespace quendle::macos {

inline constexpr Millis kTranscriptionResendWait{1'500};
inline constexpr std::uint32_t kMaxBusyResends = 10;

class FinishingRun {
  public:
    FinishingRun(SessionControl& control, shell::App& app, const ActiveNativeRecording& recording,
                 std::uint64_t duration_ms, std::uint8_t mode);

    // Every publish of the run, the follow-up's included.
    void publish(dictation_state::Phase phase, dictation_state::NativeUpdate update);
    // "error" with only the code.
    void fail(dictation_state::Coded error);

    bool owner_current() const;
    // Polishing and inserting go on only while this is true.
    bool polish_gate() const;

    // The upload's attempts and the evaluation of the last answer.
    Result<NativeTranscription, dictation_state::Coded> batch_transcription(
        std::uint64_t usable_bytes, NativeDictationTiming& timing);

    // The follow-up, or polish, insertion and the final publish.
    void transcribed(const NativeTranscription& transcription, std::uint64_t usable_bytes,
                     NativeDictationTiming& timing, const std::optional<CapturedTarget>& target);

  private:
    bool dictation_mode() const { return mode_ != 1 && mode_ != 2; }
    void account_changed(const NativeTranscription& transcription);
    // The dictation's transcript into its pending record (and so onto disk)
    // before anything is inserted, without a new phase for the pages.
    void keep_transcript(const NativeTranscription& transcription);
    void settle_canceled_follow_up();

    SessionControl& control_;
    shell::App& app_;
    const ActiveNativeRecording& recording_;
    std::uint64_t duration_ms_;
    std::uint8_t mode_;
    bool retained_ = false;
};

// The text into the target captured at the start: none on success, else the
// failure's upper-case code.
std::optional<std::string> insert_finished_text(const std::string& text,
                                                const std::optional<CapturedTarget>& target,
                                                const std::function<bool()>& is_current);

}  // namespace quendle::macos
