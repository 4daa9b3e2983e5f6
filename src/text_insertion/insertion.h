#pragma once
// Insertion at the operation level: the target captured when a recording
// starts, the final text put into it, and the replies the pages receive.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"
#include "common/result.h"
#include "text_insertion/native_target.h"
#include "text_insertion/report.h"

namespace quendle::text_insertion {

// The error reply of the insertion commands: {"code", "message"}.
struct FirstDictationInsertionCommandError {
    std::string code;
    std::string message;
    Json to_json() const { return Json{{"code", code}, {"message", message}}; }
};

// An insertion that did not happen (or was not confirmed), inside the application.
struct FirstDictationInsertionFailure {
    std::string_view code;  // one of the fixed codes
    std::string message;

    FirstDictationInsertionFailure(std::string_view c, std::string m)
        : code(c), message(std::move(m)) {}
    FirstDictationInsertionCommandError command_error() const {
        return {std::string(code), message};
    }
};

enum class FirstDictationInsertionMethod { command_v, menu_paste, accessibility };

// {"insertedCharacterCount": scalar values of the whole text, "method": …}
struct FirstDictationInsertionResponse {
    std::uint64_t inserted_character_count = 0;
    FirstDictationInsertionMethod method = FirstDictationInsertionMethod::accessibility;
    Json to_json() const;
};

using InsertionOutcome = Result<FirstDictationInsertionResponse, FirstDictationInsertionFailure>;

// Unicode scalar values of the whole text; a text that is blank after
// trimming fails with "INVALID_ORIGINAL_TEXT".
Result<std::uint64_t, FirstDictationInsertionFailure> original_text_character_count(
    std::string_view text);

}  // namespace quendle::text_insertion

namespace quendle::macos {

// What a recording holds for its text: nothing, the captured target, or the
// report of a capture that failed.
using RecordingTarget =
    std::variant<std::monostate, text_insertion::NativeTarget, text_insertion::InsertionReport>;

// Captures the focused field of another application (never one of ours).
Result<text_insertion::NativeTarget, text_insertion::InsertionReport> capture_recording_target();

text_insertion::InsertionReport recording_insertion_report(
    std::string_view text, RecordingTarget target,
    const text_insertion::IsCurrentCheck& is_current);

// The final text of a recording into the target captured at its start. A
// check that fails first, or a cancellation during the transaction, gives
// "ACCOUNT_CHANGED".
text_insertion::InsertionOutcome insert_into_recording_target(
    std::string_view text, RecordingTarget target,
    const text_insertion::IsCurrentCheck& is_current);

text_insertion::InsertionOutcome insertion_response(std::string_view text,
                                                    const text_insertion::InsertionReport& report);

// Plain-text copy for the copy command: "invalid text" or "clipboard unavailable" on failure.
Result<void, std::string> copy_native_text(std::string_view text);

}  // namespace quendle::macos
