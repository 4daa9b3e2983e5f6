#pragma once
// The main page's legacy session records: read, compare-and-write and
// compare-and-delete, with the account epoch raised on every account change.

#include "commands/command_table.h"

namespace quendle::app {

// Adds session_record_read, session_record_write and session_record_delete.
void register_session_record_commands(commands::CommandTable& table);

}  // namespace quendle::app
