// Page scripts: a development build runs a script handed over by whoever
// drives the application (quendle-sim page) in a window's page. The script is
// the body of the function WebKit calls, never spliced into other script
// text, so it runs exactly as written and under the page's own policy.
#include <memory>

#include "shell/gtk/gtk_app.h"

namespace quendle::shell::gtk {

#if QUENDLE_DEBUG_BUILD
namespace {

// One script run. Main thread only, but for `done`, which the caller may call
// from any thread.
struct PageRun {
    explicit PageRun(PageScriptDone done) : done(std::move(done)) {}
    ~PageRun() {
        if (cancellable) g_object_unref(cancellable);
    }
    PageRun(const PageRun&) = delete;
    PageRun& operator=(const PageRun&) = delete;

    void finish(PageScriptOutcome outcome) {
        if (finished) return;
        finished = true;
        done(std::move(outcome));
    }

    PageScriptDone done;
    GCancellable* cancellable = nullptr;
    bool finished = false;
    bool abandoned = false;
};

PageScriptOutcome refused(std::string why) {
    return PageScriptOutcome{PageScriptOutcome::Kind::refused, nullptr, std::move(why)};
}

PageScriptOutcome failed(std::string text) {
    return PageScriptOutcome{PageScriptOutcome::Kind::error, nullptr, std::move(text)};
}

// The value the web view handed back, as JSON. What JSON cannot hold (a
// cyclic object, a BigInt) is the page's error, in the words of the exception
// that stringifying it raised.
PageScriptOutcome outcome_of(JSCValue* value) {
    if (jsc_value_is_undefined(value)) return PageScriptOutcome{PageScriptOutcome::Kind::ok};
    gchar* text = jsc_value_to_json(value, 0);
    if (!text) {
        JSCContext* js = jsc_value_get_context(value);
        JSCException* exception = jsc_context_get_exception(js);
        gchar* words = exception ? jsc_exception_to_string(exception) : nullptr;
        std::string why = words ? words : "the result cannot be written as JSON";
        g_free(words);
        jsc_context_clear_exception(js);
        return failed(std::move(why));
    }
    auto parsed = parse_json_strict(text);
    g_free(text);
    if (!parsed) return failed("the result cannot be written as JSON: " + parsed.error());
    return PageScriptOutcome{PageScriptOutcome::Kind::ok, std::move(parsed).value()};
}

void script_finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<PageRun>> held(static_cast<std::shared_ptr<PageRun>*>(data));
    PageRun& run = **held;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (error) {
        // A cancelled run has no caller left to tell.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            run.finish(failed(error->message));
        g_error_free(error);
        return;
    }
    if (!run.abandoned) run.finish(outcome_of(value));
    if (value) g_object_unref(value);
}

}  // namespace

PageScriptCancel GtkApp::run_page_script(const std::string& label, const std::string& script,
                                         PageScriptDone done) {
    auto run = std::make_shared<PageRun>(std::move(done));
    post_to_main([this, run, label, script] {
        if (run->abandoned) return;
        ShellWindow* w = find_window(label);
        if (!w) return run->finish(refused("window not found: " + label));
        if (!w->loaded) return run->finish(refused("window " + label + " has no page loaded"));
        run->cancellable = g_cancellable_new();
        // WebKit checks the cancellable only when the page answers: a script
        // that never settles never calls back, and its caller stops waiting
        // on its own.
        webkit_web_view_call_async_javascript_function(
            w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            run->cancellable, script_finished, new std::shared_ptr<PageRun>(run));
    });
    return [this, run] {
        post_to_main([run] {
            run->abandoned = true;
            if (run->cancellable) g_cancellable_cancel(run->cancellable);
        });
    };
}
#else
// Release builds carry no way to run a script handed in from outside.
PageScriptCancel GtkApp::run_page_script(const std::string&, const std::string&,
                                         PageScriptDone done) {
    done(PageScriptOutcome{PageScriptOutcome::Kind::refused, nullptr,
                           "page scripts run only in development builds"});
    return [] {};
}
#endif

}  // namespace quendle::shell::gtk
