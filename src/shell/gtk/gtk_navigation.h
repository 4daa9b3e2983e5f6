#pragma once
// Keeps a web view on the application's own origin: navigation elsewhere and
// new windows are refused, and web links the user follows open in the
// system's browser instead.

#include <webkit2/webkit2.h>

namespace quendle::shell::gtk {

void guard_navigation(WebKitWebView* view);

}  // namespace quendle::shell::gtk
