#include "desktop_auth/browser.h"

#include <cstdlib>

namespace quendle::desktop_auth {

UrlOpener system_url_opener() {
    return [](const std::string&, bool) -> Result<void, std::string> {
        // Under the simulator the simulated system answers every URL.
        const char* socket = std::getenv("QUENDLE_SIM_SOCKET");
        if (socket && *socket) return {};
        return make_err(std::string("no system opener on this platform"));
    };
}

}  // namespace quendle::desktop_auth
