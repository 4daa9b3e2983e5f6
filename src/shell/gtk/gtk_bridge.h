#pragma once
// The bridge between a page and the native side: a document-start script that
// defines window.__QUENDLE__ (invoke, listen, and the internal __deliver), the
// script-message handler that turns each call into a routed CommandCall, and
// event delivery through a function call whose arguments are data, never
// script text.

#include <webkit2/webkit2.h>

#include <string>

namespace quendle::shell::gtk {

class GtkApp;

// A web view for the window `label` on `web_context`, with the bridge
// installed. With a related view it shares that view's web process, while
// keeping its own content manager, so calls still name their own window.
WebKitWebView* create_bridged_view(GtkApp& app, const std::string& label,
                                   WebKitWebContext* web_context,
                                   WebKitWebView* related_view = nullptr);

// Calls the page's __deliver(event, payload) with the payload's JSON text.
void deliver_event(WebKitWebView* view, const std::string& event, const std::string& payload_json);

}  // namespace quendle::shell::gtk
