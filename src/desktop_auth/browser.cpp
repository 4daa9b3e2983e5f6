/*
 * Hands the platform layer's URL opening call out as a callable that keeps no state.
 */
#include "desktop_auth/browser.h"

#include "config/system_opener.h"

namespace quendle::desktop_auth {

UrlOpener system_url_opener() {
    return [](const std::string& url, bool wait) { return config::open_system_url(url, wait); };
}

}  // namespace quendle::desktop_auth
