#pragma once
// How the desktop client reaches the system browser: the system's opener
// ("/usr/bin/open") started on a URL.

#include <functional>
#include <string>

#include "common/result.h"

namespace quendle::desktop_auth {

// Starts the opener on `url`. Without `wait` it succeeds once the opener
// started; with `wait`, once it exited successfully (or still runs after the
// opener's own bound). The error says why, for debug lines only.
using UrlOpener = std::function<Result<void, std::string>(const std::string& url, bool wait)>;

// The system's opener as the platform layer provides it.
UrlOpener system_url_opener();

}  // namespace quendle::desktop_auth
