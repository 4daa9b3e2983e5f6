/*
 * Joins a page's JavaScript to the native command router and carries native events back to the
 * page. A call arrives in on_message as a JavaScript value, is checked for its page's origin and
 * its shape, and goes to GtkApp::route_page_call together with a ScriptReply. That reply may be
 * answered later and from another thread; its JSON text is then queued to the main thread, where
 * it settles the page's promise. create_bridged_view ties one view, one content manager and one
 * Binding together, which is how a call is matched to its window. deliver_event runs the other
 * way, calling into the script that was injected there.
 */
#include "shell/gtk/gtk_bridge.h"

#include "common/json.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_scheme.h"

namespace quendle::shell::gtk {
namespace {

// The same name is spelled out in the script (handlers.quendle) and in the signal detail in
// create_bridged_view; all three must change together.
constexpr char kChannel[] = "quendle";

// Replies travel as {"ok": value} or {"error": value} so that an error can be
// any JSON value, not only the message text WebKit's own error reply carries.
// A call that never answers (restart) keeps its promise pending.
constexpr char kBridgeScript[] = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quendle;
  if (!channel || window.__QUENDLE__) return;
  const has = (o, k) => o !== null && typeof o === "object" && Object.prototype.hasOwnProperty.call(o, k);
  const invoke = (cmd, args) =>
    channel.postMessage({ cmd: String(cmd), args: args === undefined || args === null ? {} : args })
      .then((reply) => {
        if (has(reply, "error")) throw reply.error;
        if (has(reply, "ok")) return reply.ok;
        return new Promise(() => {});
      });
  const listeners = new Map();
  let nextKey = 1;
  const listen = async (event, handler) => {
    const entry = { event: String(event), handler, id: undefined };
    const key = nextKey++;
    listeners.set(key, entry);
    try {
      entry.id = await invoke("shell:event|listen", { event: entry.event });
    } catch (error) {
      listeners.delete(key);
      throw error;
    }
    return async () => {
      if (!listeners.delete(key)) return;
      await invoke("shell:event|unlisten", { id: entry.id });
    };
  };
  const deliver = (event, payloadText) => {
    const payload = JSON.parse(payloadText);
    for (const entry of Array.from(listeners.values())) {
      if (entry.event !== event) continue;
      try {
        entry.handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(window, "__QUENDLE__", { value: Object.freeze({ invoke, listen, __deliver: deliver }) });
})();)JS";

// Completes one WebKitScriptMessageReply. WebKit objects are only touched on
// the main thread: answers from worker threads hop there, and the references
// are dropped there too.
class ScriptReply final : public Reply, public std::enable_shared_from_this<ScriptReply> {
  public:
    // Takes its own references because the answer may come long after on_message has returned.
    ScriptReply(App& app, WebKitScriptMessageReply* reply, JSCContext* js)
        : app_(app),
          reply_(webkit_script_message_reply_ref(reply)),
          js_(JSC_CONTEXT(g_object_ref(js))) {}
    // The last owner may let go on any thread, so the two pointers move into a heap pair that
    // outlives this object until the main context has run the callback.
    ~ScriptReply() override {
        auto* drop = new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply_, js_);
        g_main_context_invoke(
            nullptr,
            [](gpointer p) -> gboolean {
                auto* refs = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(p);
                webkit_script_message_reply_unref(refs->first);
                g_object_unref(refs->second);
                delete refs;
                return G_SOURCE_REMOVE;
            },
            drop);
    }
    void resolve(Json value) override { send(Json{{"ok", std::move(value)}}); }
    void reject(Json error) override { send(Json{{"error", std::move(error)}}); }

  private:
    void send(Json envelope) {
        // The first answer wins: exchange returns the earlier value, so a second resolve or
        // reject, even one racing from another thread, sends nothing.
        if (answered_.exchange(true)) return;
        // Capturing shared_from_this keeps js_ and reply_ referenced until the task has run, so a
        // ScriptReply must be owned by a shared_ptr, as on_message makes it.
        app_.post_to_main([self = shared_from_this(), text = dump_json(envelope)] {
            JSCValue* value = jsc_value_new_from_json(self->js_, text.c_str());
            webkit_script_message_reply_return_value(self->reply_, value);
            g_object_unref(value);
        });
    }

    App& app_;
    WebKitScriptMessageReply* reply_;
    JSCContext* js_;
    std::atomic<bool> answered_{false};
};

// The content manager owns this through its object data. The view is a borrowed pointer: the view
// holds the manager, so a reference back would form a cycle that is never freed.
struct Binding {
    GtkApp* app;
    std::string label;
    WebKitWebView* view = nullptr;
};

// Returning TRUE tells WebKit that the reply is taken care of, now or later. That holds on each
// path, since each one either rejects or passes the answer on.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    auto answer = std::make_shared<ScriptReply>(*binding->app, reply, jsc_value_get_context(value));
    // The label is the window whose view received the message; and only our
    // own pages reach the native side.
    if (!binding->view || !is_app_origin(webkit_web_view_get_uri(binding->view))) {
        answer->reject("calls are only accepted from the application's own pages");
        return TRUE;
    }
    gchar* text = jsc_value_to_json(value, 0);
    auto message = text ? parse_json_strict(text) : make_err(std::string("not JSON"));
    g_free(text);
    // Both point into `message`, so they are valid only until this function returns; the
    // CommandCall below gets copies.
    const Json* command = nullptr;
    const Json* args = nullptr;
    if (message && message.value().is_object()) {
        const Json& m = message.value();
        if (m.contains("cmd") && m["cmd"].is_string()) command = &m["cmd"];
        if (m.contains("args")) args = &m["args"];
    }
    if (!command) {
        answer->reject("a call needs a command name");
        return TRUE;
    }
    // Absent arguments become an empty object, but present ones must be an object: {"cmd":"x"} is
    // routed with {}, while {"cmd":"x","args":[1]} is rejected.
    if (args && !args->is_object()) {
        answer->reject("the arguments of " + command->get<std::string>() + " must be an object");
        return TRUE;
    }
    binding->app->route_page_call(CommandCall{
        command->get<std::string>(), args ? *args : Json::object(), binding->label, answer});
    return TRUE;
}

}  // namespace

// The new view carries a floating reference, which the container it is added to takes over.
// web_context is used only without a related view.
WebKitWebView* create_bridged_view(GtkApp& app, const std::string& label,
                                   WebKitWebContext* web_context, WebKitWebView* related_view) {
    // One content manager per view: the message handler then knows which
    // view, and so which window, a call came from.
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // Injecting at document start defines window.__QUENDLE__ before the page's own scripts run;
    // subframes do not get it.
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel,
                                                                           nullptr);
    // These properties can be set only at construction, so the manager has to exist before the
    // view does.
    auto* view = WEBKIT_WEB_VIEW(
        related_view ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related_view,
                                    "user-content-manager", manager, nullptr)
                     : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                    "user-content-manager", manager, nullptr));
    auto* binding = new Binding{&app, label, view};
    g_object_set_data_full(G_OBJECT(manager), "quendle-binding", binding,
                           [](gpointer p) { delete static_cast<Binding*>(p); });
    g_signal_connect(manager, "script-message-with-reply-received::quendle", G_CALLBACK(on_message),
                     binding);
    // The view now holds the manager, and through it the binding, so both live as long as the view
    // needs them.
    g_object_unref(manager);
    return view;
}

// The dictionary's keys become the variables `event` and `payload` in the called script. The
// payload travels as text and __deliver parses it once, so the handlers of one event share a
// single object.
void deliver_event(WebKitWebView* view, const std::string& event, const std::string& payload_json) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "event", g_variant_new_string(event.c_str()));
    g_variant_dict_insert_value(&dict, "payload", g_variant_new_string(payload_json.c_str()));
    // The call borrows the arguments and never sinks them: ours to release.
    GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
    webkit_web_view_call_async_javascript_function(
        view, "window.__QUENDLE__.__deliver(event, payload);", -1, arguments, nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            // A page that is reloading or gone simply misses the event.
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, nullptr);
            // The result is null when the call failed, for instance because the page has no
            // __QUENDLE__.
            if (value) g_object_unref(value);
        },
        nullptr);
    g_variant_unref(arguments);
}

}  // namespace quendle::shell::gtk
