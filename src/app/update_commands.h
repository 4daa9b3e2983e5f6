#pragma once
// The two update commands: check for a newer release, and open its installer.

#include <functional>

#include "app_update/app_update.h"
#include "commands/command_table.h"

namespace quendle::app {

inline constexpr char kInvalidWindow[] = "invalid_window";
inline constexpr char kUpdateNoLongerAvailable[] = "update_no_longer_available";

// Where each check's settings come from; read on the blocking worker, once
// per call.
using UpdateOptionsSource = std::function<app_update::Options()>;

void register_update_commands(
    commands::CommandTable& table,
    UpdateOptionsSource options = [] { return app_update::Options{}; });

}  // namespace quendle::app
