#include "shell/gtk/gtk_app.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <climits>
#include <cstdio>
#include <cstring>
#include <future>

#include "shell/gtk/gtk_bridge.h"
#include "shell/gtk/gtk_scheme.h"

namespace quendle::shell::gtk {
namespace {

std::string read_executable_path() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// GLib source callbacks carrying a heap std::function.
gboolean run_once(gpointer work) {
    (*static_cast<std::function<void()>*>(work))();
    return G_SOURCE_REMOVE;
}

void drop_work(gpointer work) {
    delete static_cast<std::function<void()>*>(work);
}

unsigned pool_size() {
    return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

GtkApp::GtkApp(GtkApplication* application, const config::AppContext& context, Hooks hooks,
               std::vector<std::string> argv)
    : application_(application),
      context_(context),
      argv_(std::move(argv)),
      router_(std::move(hooks),
              BackendCommands{[this](const std::string& label) { return start_dragging(label); }},
              urls_with_scheme(argv_, context.url_scheme)),
      web_context_(create_web_context(context)),
      executable_(read_executable_path()),
      main_thread_(std::this_thread::get_id()),
      async_pool_(new boost::asio::thread_pool(pool_size())),
      blocking_pool_(new boost::asio::thread_pool(pool_size())) {}

void GtkApp::start() {
    if (started_) return;
    started_ = true;
    if (auto created = create_window_now(context_.main_window); !created) {
        std::fprintf(stderr, "error while building Quendle: %s\n", created.error().c_str());
        fail_start();
    }
    // Set-up runs once the loop turns, after the main window exists.
    post_idle([this] {
        if (hooks().setup) {
            if (auto done = hooks().setup(*this); !done) {
                std::fprintf(stderr, "quendle: set-up failed: %s\n", done.error().c_str());
                fail_start();
            }
        }
        if (hooks().on_run_event) hooks().on_run_event(*this, RunEvent::ready);
    });
}

void GtkApp::fail_start() {
    // A start that failed leaves no lock or socket for a later launch to find.
    if (release_instance_) release_instance_();
    std::fflush(nullptr);
    ::_exit(101);
}

void GtkApp::second_instance(const std::vector<std::string>& args, const std::string& cwd) {
    if (auto urls = urls_with_scheme(args, context_.url_scheme); !urls.empty()) {
        router_.set_current_deep_links(std::move(urls));
    }
    if (hooks().on_second_instance) hooks().on_second_instance(*this, args, cwd);
}

void GtkApp::reopen() {
    if (hooks().on_run_event) hooks().on_run_event(*this, RunEvent::reopen);
}

void GtkApp::leave(bool restart) {
    // A second quit request while the exit hooks run (they may wait on the
    // analytics flush) must not run them again.
    if (!leaving_) {
        leaving_ = true;
        if (hooks().on_run_event) {
            hooks().on_run_event(*this, RunEvent::exit_requested);
            hooks().on_run_event(*this, RunEvent::exit);
        }
    }
    std::fflush(nullptr);
    // Ownership goes first: a restarted image must become the running
    // instance, never hand its launch over to the one that is ending; and
    // after a quit, no lock or socket of ours stays behind.
    if (release_instance_) release_instance_();
    if (restart) {
        std::vector<char*> argv;
        for (auto& a : argv_) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The path read at start-up, not /proc/self/exe itself: the kernel
        // names the process after the file it executes, and "exe" would
        // replace "quendle" in every process list.
        if (!executable_.empty()) ::execv(executable_.c_str(), argv.data());
        ::execv("/proc/self/exe", argv.data());
        std::fprintf(stderr, "quendle: restart failed: %s\n", std::strerror(errno));
        std::fflush(nullptr);
        ::_exit(1);
    }
    // Worker threads are never joined; static destructors must not race them.
    ::_exit(0);
}

void GtkApp::exit() {
    post_to_main([this] { leave(false); });
}

void GtkApp::restart() {
    // Always on a later turn of the loop, even when asked on the main thread:
    // the call that asked (restart_app) finishes first and drops its reply,
    // so whoever waits on that reply learns that none will come.
    post_idle([this] { leave(true); });
}

// ---- threads ----

bool GtkApp::on_main_thread() {
    return std::this_thread::get_id() == main_thread_;
}

void GtkApp::post_to_main(std::function<void()> work) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once,
                               new std::function<void()>(std::move(work)), drop_work);
}

void GtkApp::post_idle(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_once, new std::function<void()>(std::move(work)),
                    drop_work);
}

void GtkApp::spawn_async(std::function<void()> task) {
    boost::asio::post(*async_pool_, std::move(task));
}

void GtkApp::spawn_blocking(std::function<void()> work) {
    boost::asio::post(*blocking_pool_, std::move(work));
}

// ---- calls and events ----

void GtkApp::invoke(CommandCall call) {
    post_to_main(
        [this, call = std::move(call)]() mutable { router_.route(*this, std::move(call)); });
}

void GtkApp::keep_event_log() {
    router_.keep_event_log();
}

std::vector<std::pair<std::string, Json>> GtkApp::received_events(const std::string& label) {
    return router_.events(label);
}

std::vector<std::string> GtkApp::page_listeners(const std::string& label) {
    return router_.page_listeners(label);
}

std::uint64_t GtkApp::listen(const std::string& event, EventHandler handler) {
    return router_.listen(event, std::move(handler));
}

void GtkApp::unlisten(std::uint64_t id) {
    router_.unlisten(id);
}

Result<void, std::string> GtkApp::emit(const std::string& event, const Json& payload) {
    std::vector<std::string> targets;
    {
        std::lock_guard lock(labels_mu_);
        targets = labels_;
    }
    queue_event(std::move(targets), event, payload);
    return {};
}

Result<void, std::string> GtkApp::emit_to(const std::string& label, const std::string& event,
                                          const Json& payload) {
    std::vector<std::string> targets;
    {
        std::lock_guard lock(labels_mu_);
        if (std::find(labels_.begin(), labels_.end(), label) != labels_.end())
            targets.push_back(label);
    }
    queue_event(std::move(targets), event, payload);
    return {};
}

void GtkApp::queue_event(std::vector<std::string> targets, const std::string& event,
                         const Json& payload) {
    // Emitters on any thread append to one queue that the main thread drains
    // in order, so each window sees events in the order they were emitted.
    {
        std::lock_guard lock(deliveries_mu_);
        deliveries_.push_back(Delivery{targets, event, dump_json(payload)});
    }
    post_to_main([this] { drain_events(); });
    router_.delivered(targets, event, payload);
}

void GtkApp::drain_events() {
    if (draining_) return;
    draining_ = true;
    for (;;) {
        Delivery next;
        {
            std::lock_guard lock(deliveries_mu_);
            if (deliveries_.empty()) break;
            next = std::move(deliveries_.front());
            deliveries_.pop_front();
        }
        // GVariant strings must be UTF-8; names come from code, payloads from dump_json.
        if (!g_utf8_validate(next.event.data(), static_cast<gssize>(next.event.size()), nullptr))
            continue;
        for (const auto& label : next.targets) {
            ShellWindow* w = find_window(label);
            if (!w) continue;
            if (w->loaded) {
                deliver_event(w->view, next.event, next.payload);
            } else {
                w->pending.emplace_back(next.event, next.payload);
            }
        }
    }
    draining_ = false;
}

void GtkApp::page_load_changed(const std::string& label, WebKitLoadEvent event) {
    ShellWindow* w = find_window(label);
    if (!w) return;
    if (event == WEBKIT_LOAD_STARTED) w->loaded = false;
    // From here the new document runs: whatever the old one listened to went
    // with its scripts, and the new one registers its own.
    if (event == WEBKIT_LOAD_COMMITTED) router_.page_replaced(label);
    if (event != WEBKIT_LOAD_FINISHED) return;
    w->loaded = true;
    while (!w->pending.empty()) {
        auto [name, payload] = std::move(w->pending.front());
        w->pending.pop_front();
        deliver_event(w->view, name, payload);
    }
}

}  // namespace quendle::shell::gtk
