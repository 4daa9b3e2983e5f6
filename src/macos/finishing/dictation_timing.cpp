/*
 * Measures the finishing step as a chain of stages: both times start out equal, each mark is taken
 * against the previous mark and against the start, and the destructor closes the chain with a last
 * stage.
 */
#include "macos/finishing/dictation_timing.h"

#include <string>

#include "common/debug_log.h"
#include "common/json.h"
#include "speech_diagnostics/log.h"
#include "speech_diagnostics/trace.h"

namespace quendle::macos {

using speech_diagnostics::elapsed_ms;

NativeDictationTiming::NativeDictationTiming(std::uint64_t session, std::uint64_t start_ms,
                                             Clock& clock)
    : session_(session), start_ms_(start_ms), previous_ms_(start_ms), clock_(clock) {}

NativeDictationTiming::~NativeDictationTiming() {
    try {
        mark("pipelineFinished", std::nullopt);
    } catch (...) {
        // A destructor must not throw; the stage is lost like any failed record.
    }
}

void NativeDictationTiming::mark(std::string_view stage, std::optional<std::uint64_t> audio_bytes) {
    const std::uint64_t now = clock_.steady_ms();
    // With a start of 1000 and marks at 1200 and 1500, the stage times are 200 and 300 and the
    // totals 200 and 500.
    const std::uint64_t stage_ms = elapsed_ms(previous_ms_, now);
    const std::uint64_t total_ms = elapsed_ms(start_ms_, now);
    previous_ms_ = now;
    speech_diagnostics::emit(std::to_string(session_), stage,
                             SortedJson{{"stage_ms", stage_ms}, {"stop_elapsed_ms", total_ms}});
    // The diagnostics record above is emitted either way; this check holds back only the debug
    // line.
    if (!debug_enabled()) return;
    SortedJson line = {{"audioBytes", audio_bytes ? SortedJson(*audio_bytes) : SortedJson(nullptr)},
                       {"session", session_},
                       {"stage", std::string(stage)},
                       {"stageMs", stage_ms},
                       {"totalMs", total_ms}};
    debug_log("[dictation-timing] " + dump_json(line));
}

}  // namespace quendle::macos
