#include "text_insertion/commands.h"

#include <future>
#include <memory>

#include "app/settings.h"
#include "app/windows.h"
#include "dictation_state/auth_epoch.h"
#include "macos/owner.h"
#include "macos/readiness_gate.h"

namespace quendle::macos {

text_insertion::InsertionOutcome insert_focused_text_with_fallback(
    std::string_view text, const dictation_state::CapturedOwner& owner) {
    auto count = text_insertion::original_text_character_count(text);
    if (!count) return make_err(std::move(count).error());
    auto captured = capture_recording_target();
    RecordingTarget target;
    if (captured) {
        target = std::move(captured).value();
    } else {
        target = captured.error();
    }
    auto is_current = [owner] {
        return owner_is_current(owner) && NATIVE_SESSION_AUTHORIZED().load();
    };
    return insertion_response(text,
                              recording_insertion_report(text, std::move(target), is_current));
}

}  // namespace quendle::macos

namespace quendle::text_insertion {

Result<dictation_state::CapturedOwner, FirstDictationInsertionFailure> explicit_insertion_owner() {
    std::optional<std::string> scope;
    if (macos::NATIVE_SESSION_AUTHORIZED().load()) scope = macos::native_gate_scope();
    if (!scope)
        return make_err(FirstDictationInsertionFailure("AUTH_EXPIRED", "sign in before inserting"));
    return dictation_state::CapturedOwner{*scope, app::dictation_server_id(),
                                          dictation_state::auth_epoch()};
}

Result<FirstDictationInsertionResponse, FirstDictationInsertionCommandError> insert_explicit_text(
    shell::App& app, const std::string& window_label, const std::string& text) {
    if (!app::ensure_main_window(window_label)) {
        return make_err(FirstDictationInsertionCommandError{
            "MAIN_WINDOW_REQUIRED", "text insertion is available only to the main window"});
    }
    auto owner = explicit_insertion_owner();
    if (!owner) return make_err(owner.error().command_error());

    // The insertion hops to the main thread and waits on the clipboard and the
    // field; a blocking worker keeps the run time's own threads free.
    auto done = std::make_shared<std::promise<InsertionOutcome>>();
    auto outcome = done->get_future();
    app.spawn_blocking([done, text, owner = owner.value()] {
        try {
            done->set_value(macos::insert_focused_text_with_fallback(text, owner));
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    try {
        InsertionOutcome result = outcome.get();
        if (!result) return make_err(result.error().command_error());
        return std::move(result).value();
    } catch (...) {
        return make_err(FirstDictationInsertionCommandError{"NATIVE_COMMAND_FAILED",
                                                            "native insertion worker failed"});
    }
}

namespace {

app::CommandRow insertion_row(const char* name, const char* text_key) {
    return app::CommandRow{name, app::Run::async,
                           [text_key](app::CommandContext& c) -> app::CommandResult {
                               QUENDLE_TRY(text, c.args.required<std::string>(text_key));
                               auto inserted = insert_explicit_text(c.app, c.window_label, text);
                               if (!inserted) return make_err(inserted.error().to_json());
                               return inserted.value().to_json();
                           }};
}

}  // namespace

void register_text_insertion_commands(app::CommandTable& table) {
    table.add(insertion_row("insert_first_dictation_original_text", "originalText"));
    table.add(insertion_row("insert_focused_text", "text"));
}

}  // namespace quendle::text_insertion
