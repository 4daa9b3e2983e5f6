#pragma once
// The commands through which the pages open the maker's web pages and the
// System Settings panes, ask about the keyboard and microphone permissions,
// and list the microphones.

#include <cstdint>
#include <string>

#include "commands/command_table.h"
#include "common/json.h"

namespace quendle::app {

// The permission status word unpacked: {"accessibility", "input_monitoring",
// "iohid_status"}, in that order.
Json keyboard_permission_status_json(std::uint32_t status_word);

// "not-determined", "restricted", "denied", "authorized", or "unknown".
std::string microphone_permission_status_name(std::int32_t value);

// The System Settings pane of an `open_shortcut_settings` target (exact
// text); empty for any other target.
std::string shortcut_settings_url(const std::string& target);

void register_system_commands(commands::CommandTable& table);

}  // namespace quendle::app
