/*
 * Turns the captured target, or the error its capture ended in, into the target of the insertion,
 * and reduces the outcome to nothing on success or to the error's code on failure.
 */
#include "common/result.h"
#include "macos/finishing/finishing_run.h"
#include "text_insertion/insertion.h"

namespace quendle::macos {

std::optional<std::string> insert_finished_text(const std::string& text,
                                                const std::optional<CapturedTarget>& captured,
                                                const std::function<bool()>& is_current) {
    // Without a capture the target keeps its default value.
    RecordingTarget target;
    if (captured && *captured)
        target = captured->value();
    else if (captured)
        target = captured->error();
    auto outcome = insert_into_recording_target(text, std::move(target), is_current);
    if (outcome) return std::nullopt;
    return std::string(outcome.error().code);
}

}  // namespace quendle::macos
