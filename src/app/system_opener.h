#pragma once
// The system opener: hands a URL (a web page, a System Settings pane) to
// whatever the system opens it with.

#include <string>

#include "common/result.h"

namespace quendle::app {

// Starts the opener for `url`; with `wait`, also waits for it to finish. The
// error is the system's text when the opener cannot be started.
Result<void, std::string> open_system_url(const std::string& url, bool wait);

}  // namespace quendle::app
