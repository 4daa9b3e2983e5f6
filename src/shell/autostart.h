#pragma once
// Launch at login: an XDG autostart entry for this executable with no extra
// arguments. Only the page's enable command writes it; disable removes it.

#include <string>

#include "common/result.h"

namespace quendle::shell::autostart {

// $XDG_CONFIG_HOME/autostart/com.quendle.desktop.desktop (default ~/.config).
std::string entry_path();
Result<void, std::string> enable();
Result<void, std::string> disable();
bool is_enabled();

}  // namespace quendle::shell::autostart
