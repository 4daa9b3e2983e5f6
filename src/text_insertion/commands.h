#pragma once
// The main page's two insertion commands: put a text into whatever field has
// focus in another application right now.

#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "dictation_state/types.h"
#include "shell/shell.h"
#include "text_insertion/insertion.h"

namespace quendle::text_insertion {

// The signed-in account that owns an explicit insertion; "AUTH_EXPIRED" when
// the gate holds no scope or the native session is not authorized.
Result<dictation_state::CapturedOwner, FirstDictationInsertionFailure> explicit_insertion_owner();

// The body of both commands: main window only, then the signed-in owner; the
// insertion itself runs on a blocking worker, which sends the reply
// (FirstDictationInsertionResponse, or FirstDictationInsertionCommandError with
// "NATIVE_COMMAND_FAILED" when the worker fails to deliver).
commands::CommandResult insert_explicit_text(commands::CommandContext& c, std::string text);

// "insert_first_dictation_original_text" (originalText) and "insert_focused_text" (text).
void register_text_insertion_commands(commands::CommandTable& table);

}  // namespace quendle::text_insertion

namespace quendle::macos {

// Captures the field that has focus now and inserts into it while the owner
// stays current and the session authorized. A blank text fails before any capture.
text_insertion::InsertionOutcome insert_focused_text_with_fallback(
    std::string_view text, const dictation_state::CapturedOwner& owner);

}  // namespace quendle::macos
