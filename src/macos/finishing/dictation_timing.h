#pragma once
// The timing of one dictation's finishing step: each stage goes to the speech
// diagnostics log under the session number and, when QUENDLE_DEBUG is set, to
// the debug log as a "[dictation-timing]" line. Used by one thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/time.h"

namespace quendle::macos {

class NativeDictationTiming {
  public:
    // `start_ms`: the clock's steady time when the stop was handled.
    NativeDictationTiming(std::uint64_t session, std::uint64_t start_ms,
                          Clock& clock = system_clock());
    // Marks "pipelineFinished" without audio bytes.
    ~NativeDictationTiming();
    NativeDictationTiming(const NativeDictationTiming&) = delete;
    NativeDictationTiming& operator=(const NativeDictationTiming&) = delete;

    // The log record {"stage_ms", "stop_elapsed_ms"} and the debug line
    // {"audioBytes", "session", "stage", "stageMs", "totalMs"}.
    void mark(std::string_view stage, std::optional<std::uint64_t> audio_bytes);

  private:
    std::uint64_t session_;
    std::uint64_t start_ms_;
    std::uint64_t previous_ms_;
    Clock& clock_;
};

}  // namespace quendle::macos
