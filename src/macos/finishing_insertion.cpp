// Kept in a file of its own: the insertion names the captured target by the
// types themselves, not by the session's alias for them.

#include "common/result.h"
#include "text_insertion/insertion.h"

namespace quendle::macos {

std::optional<std::string> insert_finished_text(
    const std::string& text,
    const std::optional<Result<text_insertion::NativeTarget, text_insertion::InsertionReport>>&
        captured,
    const std::function<bool()>& is_current) {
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
