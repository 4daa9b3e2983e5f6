#pragma once
// Window rules and helpers used across the application.

#include <string>

#include "common/json.h"
#include "common/result.h"
#include "shell/shell.h"

namespace quendle::config {

inline constexpr char kMainWindowOnly[] =
    "session credentials are available only to the main window";

// Success when the label is exactly "main" (byte for byte).
Result<void, std::string> ensure_main_window(const std::string& label);

// Un-minimises, shows and focuses the main window, ignoring failures; does
// nothing when there is no main window.
void restore_main_window(shell::App& app);

// The running application's handle, filled once by the set-up hook; null before.
shell::App* app_handle();
// Fills the handle; a second fill is ignored.
void set_app_handle(shell::App& app);

}  // namespace quendle::config
