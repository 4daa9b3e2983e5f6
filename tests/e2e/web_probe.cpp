// Loads the embedded main page in a web view set up exactly as the shell sets
// up its windows (shared context, app scheme, navigation guard) and checks
// what a page cannot see for itself: the policy arrives as a response header,
// and a navigation to another origin is refused. Every step waits on a WebKit
// signal; the caller bounds the whole run. Exit status 0 when all checks hold.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/context.h"
#include "shell/gtk/gtk_navigation.h"
#include "shell/gtk/gtk_scheme.h"

namespace {

using namespace quendle;

constexpr char kElsewhere[] = "https://example.com/";

struct Probe {
    config::AppContext context;
    WebKitWebView* view = nullptr;
    std::vector<std::string> committed;  // every document the view showed
    bool saw_elsewhere = false;          // the guard was asked about kElsewhere
    int failures = 0;

    void check(bool ok, const std::string& what) {
        std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
        if (!ok) ++failures;
    }
};

// Connected before the guard: sees every navigation the guard decides on.
gboolean record_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == kElsewhere && !probe->saw_elsewhere) {
        probe->saw_elsewhere = true;
        // Once the guard has answered, load our other page: if the refused
        // navigation had gone through, it would have committed first.
        g_idle_add(
            [](gpointer p) -> gboolean {
                auto* probe = static_cast<Probe*>(p);
                webkit_web_view_load_uri(probe->view, shell::gtk::page_uri("overlay.html").c_str());
                return G_SOURCE_REMOVE;
            },
            probe);
    }
    return FALSE;
}

// A page cannot read its own response headers, but it sees the policy they
// carried: a blocked request reports the policy text it broke. The request
// goes to a host connect-src does not list.
constexpr char kViolation[] = R"JS(
return await new Promise((resolve) => {
  document.addEventListener("securitypolicyviolation",
    (e) => resolve(e.effectiveDirective + "|" + e.originalPolicy), { once: true });
  fetch("https://blocked.invalid/").catch(() => {});
});
)JS";

void check_policy(Probe* probe) {
    webkit_web_view_call_async_javascript_function(
        probe->view, kViolation, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* probe = static_cast<Probe*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            std::string seen = error ? std::string("error: ") + error->message : "";
            if (value) {
                gchar* text = jsc_value_to_string(value);
                seen = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            if (error) g_error_free(error);
            const std::string expected = "connect-src|" + probe->context.content_security_policy;
            probe->check(
                seen == expected,
                "index.html is served with the content-security policy (saw " + seen + ")");
            webkit_web_view_load_uri(probe->view, kElsewhere);
        },
        probe);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_COMMITTED) probe->committed.push_back(uri ? uri : "");
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (probe->committed.size() == 1) {
        check_policy(probe);
        return;
    }
    probe->check(probe->saw_elsewhere, "the guard was asked about the other origin");
    bool stayed = true;
    for (const auto& u : probe->committed) stayed = stayed && shell::gtk::is_app_origin(u.c_str());
    probe->check(stayed, "no document from another origin was shown");
    probe->check(probe->committed.size() == 2 &&
                     probe->committed.back() == shell::gtk::page_uri("overlay.html"),
                 "the next page on our origin loads");
    gtk_main_quit();
}

void on_load_failed_hard(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                         gpointer data) {
    // A refused navigation may report itself as a failed load; only a failure
    // of our own pages ends the probe.
    auto* probe = static_cast<Probe*>(data);
    if (uri && shell::gtk::is_app_origin(uri)) {
        probe->check(false, std::string("loading ") + uri + ": " + error->message);
        gtk_main_quit();
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    auto context = config::build_application_context();
    if (!context) {
        std::fprintf(stderr, "web_probe: %s\n", context.error().c_str());
        return 1;
    }
    auto* probe = new Probe{context.value()};
    WebKitWebContext* web_context = shell::gtk::create_web_context(probe->context);
    probe->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web_context));
    g_signal_connect(probe->view, "decide-policy", G_CALLBACK(record_policy), probe);
    shell::gtk::guard_navigation(probe->view);
    g_signal_connect(probe->view, "load-changed", G_CALLBACK(on_load_changed), probe);
    g_signal_connect(probe->view, "load-failed", G_CALLBACK(on_load_failed_hard), probe);
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(probe->view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(probe->view, shell::gtk::page_uri("index.html").c_str());
    gtk_main();
    return probe->failures == 0 ? 0 : 1;
}
