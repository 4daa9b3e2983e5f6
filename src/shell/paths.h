#pragma once
// Where the application keeps its files on this platform.

#include <string>

#include "common/result.h"

namespace quendle::shell {

// $XDG_DATA_HOME/com.quendle.desktop, else ~/.local/share/com.quendle.desktop.
// Only resolved, not created. Fails when neither variable gives an absolute path.
Result<std::string, std::string> app_data_directory();

}  // namespace quendle::shell
