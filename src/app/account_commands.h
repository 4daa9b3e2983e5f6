#pragma once
// The commands through which the main page signs the user in and out, reads
// tokens, the account and the installation device id. Each is a thin wrapper:
// the main-window rule, the desktop client's work (off the event loop when it
// blocks), then what only the shell does after an account change: the epoch,
// the native-session flag and the analytics binding.

#include "commands/command_table.h"

namespace quendle::app {

// Adds begin_website_auth, complete_website_auth, cancel_website_auth,
// reopen_website_auth, get_valid_access_token, get_desktop_account,
// logout_desktop_session and get_installation_device_id.
void register_account_commands(commands::CommandTable& table);

}  // namespace quendle::app
