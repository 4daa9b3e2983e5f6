#include "app/system_opener.h"

#include "sim/platform.h"

namespace quendle::app {

Result<void, std::string> open_system_url(const std::string& url, bool) {
    // The simulated workspace records every URL it is asked to open.
    if (!sim::platform().open_url(url))
        return make_err(std::string("the system opener could not be started"));
    return {};
}

}  // namespace quendle::app
