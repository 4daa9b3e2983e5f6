/*
 * Handles the two insertion commands, from the window check to the JSON reply.
 * insert_explicit_text fixes the signed-in owner, then hands text and owner to a blocking worker,
 * where insert_focused_text_with_fallback captures the focused field and inserts into it. The
 * insertion is given a check of that owner, since the account may change while the work waits.
 */
#include "text_insertion/commands.h"

#include <utility>

#include "config/native_session.h"
#include "config/settings.h"
#include "config/windows.h"
#include "dictation_state/auth_epoch.h"
#include "dictation_state/owner.h"
#include "dictation_state/readiness_gate.h"

namespace quendle::macos {

text_insertion::InsertionOutcome insert_focused_text_with_fallback(
    std::string_view text, const dictation_state::CapturedOwner& owner) {
    // The count itself is not used; only the refusal of a blank text matters here, and
    // insertion_response counts again for the reply.
    auto count = text_insertion::original_text_character_count(text);
    if (!count) return make_err(std::move(count).error());
    auto captured = capture_recording_target();
    RecordingTarget target;
    if (captured) {
        target = std::move(captured).value();
    } else {
        // A failed capture goes on as the target rather than returning, so it is logged and turned
        // into an error code on the same path as a failed insertion.
        target = captured.error();
    }
    // Holds its own copy of the owner. Losing either the owner's currency or the session's
    // authorization makes the check fail.
    auto is_current = [owner] {
        return dictation_state::owner_is_current(owner) &&
               config::NATIVE_SESSION_AUTHORIZED().load();
    };
    return insertion_response(text,
                              recording_insertion_report(text, std::move(target), is_current));
}

}  // namespace quendle::macos

namespace quendle::text_insertion {

Result<dictation_state::CapturedOwner, FirstDictationInsertionFailure> explicit_insertion_owner() {
    std::optional<std::string> scope;
    // An unauthorized session leaves `scope` empty without asking the gate, so both cases end in
    // AUTH_EXPIRED.
    if (config::NATIVE_SESSION_AUTHORIZED().load()) scope = dictation_state::native_gate_scope();
    if (!scope)
        return make_err(FirstDictationInsertionFailure("AUTH_EXPIRED", "sign in before inserting"));
    return dictation_state::CapturedOwner{*scope, config::dictation_server_id(),
                                          dictation_state::auth_epoch()};
}

commands::CommandResult insert_explicit_text(commands::CommandContext& c, std::string text) {
    if (!config::ensure_main_window(c.window_label)) {
        return make_err(FirstDictationInsertionCommandError{
            "MAIN_WINDOW_REQUIRED", "text insertion is available only to the main window"}
                            .to_json());
    }
    auto owner = explicit_insertion_owner();
    if (!owner) return make_err(owner.error().command_error().to_json());

    // The insertion hops to the main thread and waits on the clipboard and the
    // field: it runs on a blocking worker, which also replies, so no worker of
    // the run time waits for it.
    return commands::reply_from_blocking_pool(
        c,
        [text = std::move(text), owner = std::move(owner).value()]() -> commands::CommandResult {
            auto inserted = macos::insert_focused_text_with_fallback(text, owner);
            if (!inserted) return make_err(inserted.error().command_error().to_json());
            return inserted.value().to_json();
        },
        FirstDictationInsertionCommandError{"NATIVE_COMMAND_FAILED",
                                            "native insertion worker failed"}
            .to_json());
}

namespace {

// The lambda keeps the `text_key` pointer, not a copy, so the key must outlive the command table;
// a string literal does.
commands::CommandRow insertion_row(const char* name, const char* text_key) {
    return commands::CommandRow{name, commands::Run::async,
                                [text_key](commands::CommandContext& c) -> commands::CommandResult {
                                    QUENDLE_TRY(text, c.args.required<std::string>(text_key));
                                    return insert_explicit_text(c, std::move(text));
                                }};
}

}  // namespace

void register_text_insertion_commands(commands::CommandTable& table) {
    table.add(insertion_row("insert_first_dictation_original_text", "originalText"));
    table.add(insertion_row("insert_focused_text", "text"));
}

}  // namespace quendle::text_insertion
