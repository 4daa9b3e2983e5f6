#pragma once
// The GTK + WebKitGTK backend.

#include <string>
#include <vector>

#include "config/context.h"
#include "shell/shell.h"

namespace quendle::shell::gtk {

// Builds the application from the context, hands over to a running instance
// when there is one, and runs the event loop. Returns the process exit status.
int run(const config::AppContext& context, Hooks hooks, std::vector<std::string> args);

}  // namespace quendle::shell::gtk
