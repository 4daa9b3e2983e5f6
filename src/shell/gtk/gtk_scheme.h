#pragma once
// The application's own origin: pages are served from the embedded asset
// table under quendle-app://localhost/, on one shared web context whose
// storage persists under the application data directory.

#include <webkit2/webkit2.h>

#include <string>

#include "config/context.h"

namespace quendle::shell::gtk {

inline constexpr char kAppScheme[] = "quendle-app";

// quendle-app://localhost/<page>
std::string page_uri(const std::string& page);
// Whether `uri` is on the application's own origin.
bool is_app_origin(const char* uri);

// The shared web context: persistent storage, and the app scheme registered
// as secure and CORS-enabled, serving the embedded assets with the
// content-security policy as a response header. `context` must outlive it.
WebKitWebContext* create_web_context(const config::AppContext& context);

}  // namespace quendle::shell::gtk
