/*
 * Builds the application's command table and routes each call from the shell to a row. A call
 * enters through with_smart_polish_handler, which runs "set_smart_polish" from a row of its own
 * and passes any other name to the shared table. That table is filled on first use by letting each
 * module's register function add its rows, and it stays unchanged afterwards.
 */
#include "app/commands.h"

#include "analytics_commands/commands.h"
#include "app/account_commands.h"
#include "app/session_record_commands.h"
#include "app/settings_commands.h"
#include "app/system_commands.h"
#include "app/update_commands.h"
#include "dictation_state/result_commands.h"
#include "macos/finishing/regeneration_command.h"
#include "macos/overlay/board_commands.h"
#include "macos/push_to_talk/fn_capture_lease.h"
#include "macos/session/session_commands.h"
#include "text_insertion/commands.h"

namespace quendle::app {

using commands::CommandContext;
using commands::CommandResult;
using commands::CommandRow;
using commands::CommandTable;
using commands::Run;
using commands::run_row;

namespace {

void register_shell_commands(CommandTable& table) {
    // The row is marked as not replying, so the null result only satisfies the handler's return
    // type.
    table.add(CommandRow{"restart_app", Run::sync,
                         [](CommandContext& c) -> CommandResult {
                             c.app.restart();
                             return Json(nullptr);
                         },
                         /*replies=*/false});
}

}  // namespace

void register_commands(CommandTable& table) {
    // Rows in dispatch order; each module adds its own rows where they stand.
    register_shell_commands(table);
    analytics_commands::register_analytics_commands(table);
    register_settings_commands(table);
    register_system_commands(table);
    register_update_commands(table);
    macos::register_fn_capture_lease_command(table);
    macos::register_native_dictation_commands(table);
    register_session_record_commands(table);
    register_account_commands(table);
    text_insertion::register_text_insertion_commands(table);
    dictation_state::register_dictation_state_commands(table);
    macos::register_regeneration_command(table);
    macos::register_overlay_commands(table);
}

const CommandRow* smart_polish_row() {
    // Built on the first call and kept until the process ends, so callers may hold the pointer.
    static const CommandRow* row = new CommandRow(smart_polish_command_row());
    return row;
}

const CommandTable& application_commands() {
    // Built once and never destroyed: command tasks may still be running at exit.
    static const CommandTable* table = [] {
        auto* t = new CommandTable();
        register_commands(*t);
        return t;
    }();
    return *table;
}

bool with_smart_polish_handler(shell::App& app, shell::CommandCall& call) {
    // This name is settled here in both branches and never reaches the table, so a table row with
    // the same name would not run. The true below says that the row ran, not that the command
    // succeeded.
    if (call.command == "set_smart_polish") {
        if (const CommandRow* row = smart_polish_row()) {
            run_row(*row, app, call);
            return true;
        }
        return false;
    }
    return application_commands().dispatch(app, call);
}

}  // namespace quendle::app
