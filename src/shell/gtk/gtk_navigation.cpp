#include "shell/gtk/gtk_navigation.h"

#include <cstring>

#include "quendle/native/qn_system.h"
#include "shell/gtk/gtk_scheme.h"

namespace quendle::shell::gtk {
namespace {

bool is_web_address(const char* uri) {
    const char* scheme = g_uri_peek_scheme(uri);  // lower-cased, interned
    return scheme && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_origin(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Only what the user chose to open leaves the application; a script alone
    // cannot send the browser anywhere. The link goes through the same system
    // opener as every other page the application opens.
    if (uri && is_web_address(uri) && webkit_navigation_action_is_user_gesture(action)) {
        (void)qn_open_url(uri, /*wait=*/false, nullptr);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

void guard_navigation(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace quendle::shell::gtk
