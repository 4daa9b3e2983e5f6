/*
 * Settles a page's command and passes delivered events on to the log and to native listeners.
 * Names starting with shell: are handled here and never reach the application's dispatch hook;
 * other names go to that hook, and a name neither side claims is rejected as not found. One mutex,
 * mu_, guards the event log, both listener maps and the current deep links, while the hooks and
 * backend commands are set at construction and read without it.
 */
#include "shell/router.h"

#include "common/debug_log.h"
#include "common/url.h"
#include "config/app_config.h"
#include "shell/autostart.h"

namespace quendle::shell {

std::vector<std::string> urls_with_scheme(const std::vector<std::string>& args,
                                          std::string_view scheme) {
    std::vector<std::string> out;
    for (const auto& arg : args) {
        auto parsed = parse_non_special_url(arg);
        if (parsed && parsed.value().scheme == scheme) out.push_back(parsed.value().href());
    }
    return out;
}

Router::Router(Hooks hooks, BackendCommands backend, std::vector<std::string> launch_deep_links)
    : hooks_(std::move(hooks)),
      backend_(std::move(backend)),
      current_deep_links_(std::move(launch_deep_links)) {}

void Router::route(App& app, CommandCall call) {
    if (call.command.rfind("shell:", 0) == 0) {
        // False means the name is unknown and nothing has been answered yet, so the rejection here
        // is the first reply. A refused or failed command returns true because it has already been
        // rejected.
        if (!route_shell_command(app, call) && call.reply) {
            call.reply->reject(command_not_found_error(call.command));
        }
        return;
    }
    if (hooks_.dispatch && hooks_.dispatch(app, call)) return;
    if (call.reply) call.reply->reject(command_not_found_error(call.command));
}

bool Router::route_shell_command(App& app, CommandCall& call) {
    static const std::vector<std::string> kKnown = {
        "shell:app|version",          "shell:autostart|enable",      "shell:autostart|disable",
        "shell:autostart|is_enabled", "shell:deep-link|get_current", "shell:event|listen",
        "shell:event|unlisten",       "shell:window|start_dragging"};
    // Looked up before the permission check, so an unknown name gets the not-found error rather
    // than "not allowed". Each name in kKnown needs a branch below: without one the call would
    // return true with no reply.
    if (std::find(kKnown.begin(), kKnown.end(), call.command) == kKnown.end()) return false;
    auto& reply = *call.reply;
    if (!config::shell_command_allowed(call.window_label, call.command)) {
        reply.reject(call.command + " not allowed on window \"" + call.window_label + "\"");
        return true;
    }
    const std::string& c = call.command;
    if (c == "shell:app|version") {
        reply.resolve(config::kVersion);
    } else if (c == "shell:autostart|enable" || c == "shell:autostart|disable") {
        auto done = c == "shell:autostart|enable" ? autostart::enable() : autostart::disable();
        if (done) {
            reply.resolve(nullptr);
        } else {
            reply.reject(done.error());
        }
    } else if (c == "shell:autostart|is_enabled") {
        reply.resolve(autostart::is_enabled());
    } else if (c == "shell:deep-link|get_current") {
        std::lock_guard lock(mu_);
        // With no links the page gets null, not an empty array.
        if (current_deep_links_.empty()) {
            reply.resolve(nullptr);
        } else {
            reply.resolve(Json(current_deep_links_));
        }
    } else if (c == "shell:event|listen") {
        const Json* event =
            call.args.is_object() && call.args.contains("event") ? &call.args["event"] : nullptr;
        if (!event || !event->is_string()) {
            reply.reject(missing_argument_error(c, "event"));
            return true;
        }
        // The lock covers taking the id, storing the listener and replying, and std::mutex is not
        // recursive, so resolve must not call back into a Router method that locks mu_.
        std::lock_guard lock(mu_);
        const std::uint64_t id = next_page_listener_++;
        page_listeners_.emplace(id, std::make_pair(call.window_label, event->get<std::string>()));
        reply.resolve(id);
    } else if (c == "shell:event|unlisten") {
        auto id = call.args.is_object() && call.args.contains("id")
                      ? json_exact_u64(call.args["id"])
                      : std::nullopt;
        // A missing id and one that json_exact_u64 cannot give as a whole number end in the same
        // error.
        if (!id) {
            reply.reject(missing_argument_error(c, "id"));
            return true;
        }
        std::lock_guard lock(mu_);
        auto it = page_listeners_.find(*id);
        // A page may only drop its own listeners.
        if (it != page_listeners_.end() && it->second.first == call.window_label)
            page_listeners_.erase(it);
        // An id that is unknown or belongs to another window also resolves with null; the listener
        // is simply left in place.
        reply.resolve(nullptr);
    } else if (c == "shell:window|start_dragging") {
        // A backend may leave start_dragging unset; calling an empty std::function would throw, so
        // a default result stands in.
        auto done = backend_.start_dragging ? backend_.start_dragging(call.window_label)
                                            : Result<void, std::string>();
        if (done) {
            reply.resolve(nullptr);
        } else {
            reply.reject(done.error());
        }
    }
    (void)app;
    return true;
}

void Router::delivered(const std::vector<std::string>& targets, const std::string& event,
                       const Json& payload) {
    {
        // The inner block releases mu_ before notify_listeners, which takes it again.
        std::lock_guard lock(mu_);
        events_.record(targets, event, payload);
    }
    notify_listeners(event, payload);
}

void Router::notify_listeners(const std::string& event, const Json& payload) {
    // Handlers are copied under the lock and called without it, so a handler may itself call
    // listen, unlisten or delivered. One removed after the copy still runs this once. The map is
    // ordered by id, so they run in order of registration.
    std::vector<App::EventHandler> handlers;
    {
        std::lock_guard lock(mu_);
        for (const auto& [id, entry] : listeners_) {
            if (entry.first == event) handlers.push_back(entry.second);
        }
    }
    for (const auto& handler : handlers) handler(event, payload);
}

void Router::keep_event_log() {
    std::lock_guard lock(mu_);
    events_.keep();
}

std::vector<std::pair<std::string, Json>> Router::events(const std::string& label) {
    std::lock_guard lock(mu_);
    return events_.events(label);
}

std::uint64_t Router::listen(const std::string& event, App::EventHandler handler) {
    std::lock_guard lock(mu_);
    // Counted apart from page listener ids: both start at 1, so the same number can stand for one
    // listener in each map.
    std::uint64_t id = next_listener_++;
    listeners_.emplace(id, std::make_pair(event, std::move(handler)));
    return id;
}

void Router::unlisten(std::uint64_t id) {
    std::lock_guard lock(mu_);
    listeners_.erase(id);
}

// A page that registered the same event twice gets it listed twice, in order of registration.
std::vector<std::string> Router::page_listeners(const std::string& label) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [id, entry] : page_listeners_) {
        if (entry.first == label) out.push_back(entry.second);
    }
    return out;
}

void Router::page_replaced(const std::string& label) {
    std::lock_guard lock(mu_);
    // The id counter is not reset, so an id held by the old document cannot match a listener of
    // the new one.
    std::erase_if(page_listeners_, [&](const auto& entry) { return entry.second.first == label; });
}

void Router::set_current_deep_links(std::vector<std::string> urls) {
    std::lock_guard lock(mu_);
    current_deep_links_ = std::move(urls);
}

}  // namespace quendle::shell
