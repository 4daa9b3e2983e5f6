#pragma once
// Where the command rows come from: every module that serves commands adds
// its rows here, in the dispatch order of the table.

#include "commands/command_table.h"

namespace quendle::app {

// Adds every served row to `table`, in dispatch order.
void register_commands(commands::CommandTable& table);

// The application's table, rows in dispatch order (built once).
const commands::CommandTable& application_commands();

// The dispatcher that the shell calls: "set_smart_polish" first, then the table.
bool with_smart_polish_handler(shell::App& app, shell::CommandCall& call);

// The "set_smart_polish" row that the dispatcher matches before the table;
// null while smart polish is not served.
const commands::CommandRow* smart_polish_row();

}  // namespace quendle::app
