#pragma once
// The GTK backend's App: real windows with one WebKitWebView each, on one
// shared WebKitWebContext. GTK and WebKit objects are touched on the main
// thread only; every public method may be called from any thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/thread_pool.hpp>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "config/context.h"
#include "shell/router.h"
#include "shell/shell.h"

namespace quendle::shell::gtk {

// One window and its web view. Main thread only.
struct ShellWindow {
    WindowConfig config;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded = false;  // the page finished loading; events go straight to it
    bool minimized = false;
    std::deque<std::pair<std::string, std::string>> pending;  // (event, payload JSON) until loaded
    GdkEvent* last_press = nullptr;                           // for window dragging
    NativeWindow handle = 0;
    bool click_through = false;  // the X input shape is empty
};

class GtkApp final : public App {
  public:
    // Call on the main thread, from the application's start-up.
    GtkApp(GtkApplication* application, const config::AppContext& context, Hooks hooks,
           std::vector<std::string> argv);

    // Main thread: the first launch's main window, then set-up once the loop runs.
    void start();
    bool started() const { return started_; }
    // Main thread: a later launch's arguments reached us.
    void second_instance(const std::vector<std::string>& args, const std::string& cwd);
    // Main thread: the running application was activated without arguments.
    void reopen();
    // Releases single-instance ownership before the process ends or a restart
    // re-executes us.
    void set_instance_release(std::function<void()> release) {
        release_instance_ = std::move(release);
    }
    // Main thread: the one way out (exit hooks, then _exit or re-exec). Never returns.
    [[noreturn]] void leave(bool restart);
    // A start that cannot go on: ownership released, exit status 101.
    [[noreturn]] void fail_start();

    // App
    Result<void, std::string> emit(const std::string& event, const Json& payload) override;
    Result<void, std::string> emit_to(const std::string& label, const std::string& event,
                                      const Json& payload) override;
    std::uint64_t listen(const std::string& event, EventHandler handler) override;
    void unlisten(std::uint64_t id) override;
    Result<void, std::string> create_window(const WindowConfig& config) override;
    WindowState window_state(const std::string& label) override;
    bool has_focus(const std::string& label) override;
    Result<void, std::string> show_window(const std::string& label) override;
    Result<void, std::string> hide_window(const std::string& label) override;
    Result<void, std::string> unminimize_window(const std::string& label) override;
    Result<void, std::string> focus_window(const std::string& label) override;
    Result<void, std::string> set_window_position(const std::string& label, double x,
                                                  double y) override;
    Result<void, std::string> set_window_size(const std::string& label, double w,
                                              double h) override;
    Result<void, std::string> center_window(const std::string& label) override;
    NativeWindow native_window(const std::string& label) override;
    WindowState native_window_state(NativeWindow window) override;
    Result<void, std::string> set_click_through(NativeWindow window, bool pass) override;
    void show_notice(const Notice& notice) override;
    void hide_notice() override;
    Monitors monitors() override;
    std::optional<PointerState> pointer() override;
    void on_monitors_changed(std::function<void()> changed) override;
    bool on_main_thread() override;
    void post_to_main(std::function<void()> work) override;
    void add_repeating_timer(Millis interval, std::function<void()> tick) override;
    void spawn_async(std::function<void()> task) override;
    void spawn_blocking(std::function<void()> work) override;
    void invoke(CommandCall call) override;
    void keep_event_log() override;
    std::vector<std::pair<std::string, Json>> received_events(const std::string& label) override;
    std::vector<std::string> page_listeners(const std::string& label) override;
    PageScriptCancel run_page_script(const std::string& label, const std::string& script,
                                     PageScriptDone done) override;
    void exit() override;
    void restart() override;

    // Backend internals, main thread only.
    void route_page_call(CommandCall call) { router_.route(*this, std::move(call)); }
    void page_load_changed(const std::string& label, WebKitLoadEvent event);
    void window_removed(const std::string& label);
    // Keeps the focus cache that has_focus reads.
    void focus_changed(const std::string& label, bool focused);
    ShellWindow* find_window(const std::string& label);
    const Hooks& hooks() const { return router_.hooks(); }
    // The notice panel, created on first show.
    struct NoticePanel {
        GtkWindow* window = nullptr;
        GtkLabel* title = nullptr;
        GtkLabel* lines = nullptr;
    };
    const NoticePanel& notice_panel() const { return notice_; }
    void monitors_changed();

  private:
    // Runs `op` on the window on the main thread; an error when there is no such window.
    Result<void, std::string> with_window(const std::string& label,
                                          std::function<void(ShellWindow&)> op);
    Result<void, std::string> create_window_now(const WindowConfig& config);
    Result<void, std::string> start_dragging(const std::string& label);
    void queue_event(std::vector<std::string> targets, const std::string& event,
                     const Json& payload);
    void drain_events();
    // Runs `work` on the main thread once the loop has nothing else to do.
    void post_idle(std::function<void()> work);

    GtkApplication* application_;
    const config::AppContext& context_;
    std::vector<std::string> argv_;
    Router router_;
    WebKitWebContext* web_context_;
    std::string executable_;  // what a restart executes again
    std::thread::id main_thread_;
    boost::asio::thread_pool* async_pool_;
    boost::asio::thread_pool* blocking_pool_;
    std::function<void()> release_instance_;
    bool started_ = false;
    bool leaving_ = false;

    NoticePanel notice_;  // main thread only
    void create_notice_panel();

    std::map<std::string, std::unique_ptr<ShellWindow>> windows_;  // main thread only
    NativeWindow next_handle_ = 1;                                 // main thread only
    std::vector<std::function<void()>> monitor_listeners_;         // main thread only
    std::mutex labels_mu_;
    std::vector<std::string> labels_;      // the windows' labels, for emitters on any thread
    std::map<std::string, bool> focused_;  // from each window's focus signals

    struct Delivery {
        std::vector<std::string> targets;
        std::string event;
        std::string payload;
    };
    std::mutex deliveries_mu_;
    std::deque<Delivery> deliveries_;  // emitted, not yet handed to the web views, in emit order
    bool draining_ = false;
};

}  // namespace quendle::shell::gtk
