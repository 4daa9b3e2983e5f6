/*
 * Gathers the configuration into one context value and hands it out only when both pages load; the
 * first page that does not is named in the error.
 */
#include "app/context.h"

#include "app/app_config.h"

namespace quendle::app {

Result<AppContext, std::string> build_application_context() {
    AppContext context{kIdentifier, kProductName, kVersion, kUrlScheme, content_security_policy(false),
                       main_window_config()};
    for (const char* page : {"/index.html", "/overlay.html"}) {
        if (!load_asset(page)) return make_err(std::string("the embedded page ") + page + " is missing or damaged");
    }
    return context;
}

}  // namespace quendle::app
