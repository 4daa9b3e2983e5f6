#pragma once
// The application context: everything the shell needs from the configuration
// to build the running application.

#include <string>

#include "common/result.h"
#include "shell/shell.h"

namespace quendle::app {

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

}  // namespace quendle::app
