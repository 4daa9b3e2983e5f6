#pragma once
// The application context: everything the shell needs from the configuration
// to build the running application.

#include <functional>
#include <string>

#include "common/result.h"
#include "shell/shell.h"

namespace quendle::config {

struct AppContext {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::string url_scheme;
    std::string content_security_policy;
    shell::WindowConfig main_window;
};

// Builds the context and checks that the embedded pages are there and readable.
Result<AppContext, std::string> build_application_context();

// Runs `build` on a dedicated start-up thread with an 8 MiB stack and waits for
// it. Start-up cannot go on without the context: when the thread cannot be
// created or `build` fails, one line goes to standard error and the process
// exits with status 101.
AppContext build_context_on_startup_thread(
    const std::function<Result<AppContext, std::string>()>& build = build_application_context);

}  // namespace quendle::config
