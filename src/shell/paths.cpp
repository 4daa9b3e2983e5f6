#include "shell/paths.h"

#include <cstdlib>

#include "app/app_config.h"

namespace quendle::shell {

Result<std::string, std::string> app_data_directory() {
    // The base directory specification ignores relative values.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        return std::string(xdg) + "/" + app::kIdentifier;
    }
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return make_err(std::string("no home directory"));
    return std::string(home) + "/.local/share/" + app::kIdentifier;
}

}  // namespace quendle::shell
