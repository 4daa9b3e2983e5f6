#include "shell/paths.h"

#include <cstdlib>

#include "common/paths.h"
#include "config/app_config.h"

namespace quendle::shell {

Result<std::string, std::string> app_data_directory() {
    // The base directory rules ignore relative values; without an absolute
    // XDG_DATA_HOME or HOME there is no place we may call ours.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (!(xdg && *xdg == '/') && !(home && *home == '/'))
        return make_err(std::string("no home directory"));
    return data_home() + "/" + config::kIdentifier;
}

}  // namespace quendle::shell
