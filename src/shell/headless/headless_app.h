#pragma once
// The headless backend: the shell's interface without rendering. Windows are
// records, events are recorded per window, calls are dispatched directly, and
// a main-loop thread gives the same synchronous hop as the real shell.

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "shell/router.h"
#include "shell/shell.h"

namespace quendle::shell::headless {

// Without a windowing system the application sees one laptop display: a
// 1440 × 900 panel at scale 2 under a 25-point menu bar, the pointer at its
// centre.
Monitors default_monitors();
PointerState default_pointer();

struct CallOutcome {
    bool ok = false;
    Json value;
    bool answered = false;  // false when the call never replied
};

class HeadlessApp final : public App {
  public:
    explicit HeadlessApp(Hooks hooks, std::vector<std::string> launch_args = {});
    ~HeadlessApp() override;

    // Starts the main-loop thread, creates the main window (when given) and
    // runs the set-up hook on the loop. Returns the set-up result.
    Result<void, std::string> start(std::optional<WindowConfig> main_window = std::nullopt);

    // A page call from `label`, waited for up to `timeout`.
    CallOutcome call(const std::string& label, const std::string& command,
                     Json args = Json::object(),
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Simulated user and system actions, run on the main loop.
    void second_launch(std::vector<std::string> args, std::string cwd = "/");
    void request_close(const std::string& label);
    void reopen();
    void minimize(const std::string& label);
    // Ends the loop through the exit path; returns once the exit hook ran.
    void quit();

    // Timers on virtual time: each tick is posted to the main loop when the
    // scheduler fires it. Call before the first timer is added.
    void use_virtual_timers(Scheduler& scheduler) { virtual_timers_ = &scheduler; }
    // The system's side of monitors and pointer: replacing the monitors runs
    // the change callbacks on the main loop before it returns.
    void set_monitors(Monitors monitors);
    void set_pointer(PointerState pointer);
    bool click_through(const std::string& label);
    // The window system refusing `label`: from now on every change to that
    // window fails with `error`, the window itself staying as it is.
    void refuse_window_changes(const std::string& label, std::string error);
    // The notice panel: what it showed last (none before the first show) and
    // whether it is up.
    struct NoticeRecord {
        std::optional<Notice> last;
        bool visible = false;
        std::size_t shown = 0;
    };
    NoticeRecord notice();

    // A test stands in for the pages: each page script goes to `page` on the
    // calling thread, with the window's label. Without it, scripts are refused
    // as the shell has no pages.
    using PageStandIn = std::function<PageScriptCancel(
        const std::string& label, const std::string& script, PageScriptDone done)>;
    void stand_in_for_pages(PageStandIn page);

    bool restart_requested() const { return restart_requested_; }
    bool exited() const { return exited_; }
    const WindowConfig* window_config(const std::string& label);

    // App
    Result<void, std::string> emit(const std::string& event, const Json& payload) override;
    Result<void, std::string> emit_to(const std::string& label, const std::string& event,
                                      const Json& payload) override;
    std::uint64_t listen(const std::string& event, EventHandler handler) override;
    void unlisten(std::uint64_t id) override;
    Result<void, std::string> create_window(const WindowConfig& config) override;
    WindowState window_state(const std::string& label) override;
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

  private:
    struct Window {
        WindowConfig config;
        WindowState state;
        NativeWindow handle = 0;
        bool click_through = false;
    };
    struct Timer {
        std::chrono::steady_clock::time_point due;
        Millis interval;
        std::shared_ptr<std::function<void()>> tick;
    };
    void loop();
    // The next job: queued work first, then a due timer; waits for either.
    // Empty once the loop is stopping and nothing is queued.
    std::function<void()> next_job(std::unique_lock<std::mutex>& lock);
    Window* find_handle(NativeWindow window);
    Result<void, std::string> with_window(const std::string& label,
                                          const std::function<void(Window&)>& change);
    void run_exit();

    Router router_;
    std::mutex mu_;  // guards windows_ and the queue
    std::condition_variable queued_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::map<std::string, Window> windows_;
    std::map<std::string, std::string> refused_windows_;
    NativeWindow next_handle_ = 1;
    std::vector<Timer> timers_;  // real-time timers of the loop
    Scheduler* virtual_timers_ = nullptr;
    std::vector<std::shared_ptr<std::function<void()>>> virtual_timer_arms_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    Monitors monitors_;
    NoticeRecord notice_;
    PointerState pointer_;
    std::vector<std::function<void()>> monitor_listeners_;  // main loop only
    std::thread loop_thread_;
    std::thread::id loop_id_;
    boost::asio::thread_pool async_pool_{4};
    boost::asio::thread_pool blocking_pool_{4};
    std::mutex page_mu_;
    PageStandIn page_;  // guarded by page_mu_
    std::atomic<bool> restart_requested_{false};
    std::atomic<bool> exited_{false};
};

}  // namespace quendle::shell::headless
