#pragma once
// What both backends share: routing a page call (shell commands behind their
// capability checks, then the application's dispatcher, then not-found), the
// per-window event log, and native event listeners.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/event_log.h"
#include "shell/shell.h"

namespace quendle::shell {

// The backend's side of the shell commands that need a real window.
struct BackendCommands {
    std::function<Result<void, std::string>(const std::string& label)> start_dragging;
};

class Router {
  public:
    Router(Hooks hooks, BackendCommands backend, std::vector<std::string> launch_deep_links = {});

    const Hooks& hooks() const { return hooks_; }

    // Routes one call; runs on the main thread.
    void route(App& app, CommandCall call);

    // Records an event for the windows it reaches (while the log is kept) and
    // runs native listeners. `targets` are the labels that receive it.
    void delivered(const std::vector<std::string>& targets, const std::string& event,
                   const Json& payload);
    void keep_event_log();
    std::vector<std::pair<std::string, Json>> events(const std::string& label);

    std::uint64_t listen(const std::string& event, App::EventHandler handler);
    void unlisten(std::uint64_t id);
    // Runs the native listeners of `event` (outside any lock).
    void notify_listeners(const std::string& event, const Json& payload);

    // Events the page in `label` listens to now (through shell:event|listen).
    std::vector<std::string> page_listeners(const std::string& label);
    // A new document replaced the page in `label` (a reload): the old one's
    // listeners went with it.
    void page_replaced(const std::string& label);

    // The `quendle` URLs of the latest launch or hand-over (the current deep link).
    void set_current_deep_links(std::vector<std::string> urls);

  private:
    bool route_shell_command(App& app, CommandCall& call);

    Hooks hooks_;
    BackendCommands backend_;
    std::mutex mu_;
    EventLog events_;
    std::map<std::uint64_t, std::pair<std::string, App::EventHandler>> listeners_;
    std::uint64_t next_listener_ = 1;
    std::uint64_t next_page_listener_ = 1;
    std::map<std::uint64_t, std::pair<std::string, std::string>>
        page_listeners_;  // id -> (label, event)
    std::vector<std::string> current_deep_links_;
};

// The arguments that parse as absolute URLs of `scheme` (a lower-case,
// non-special scheme), in order, each in its serialised form as a browser
// gives it. Arguments that do not parse, such as the executable's path, are
// skipped.
std::vector<std::string> urls_with_scheme(const std::vector<std::string>& args,
                                          std::string_view scheme);

}  // namespace quendle::shell
