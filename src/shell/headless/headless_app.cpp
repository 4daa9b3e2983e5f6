/*
 * Plays a desktop shell in memory: windows are records in a map, and a dedicated loop thread
 * stands in for the GUI main thread. Hooks, commands and timer ticks run on that thread, taken one
 * at a time from a queue, while window reads and changes happen on the caller's thread under mu_.
 * Commands enter through invoke(), are queued for the loop and go to the router, which also takes
 * the events. Because mu_ is not recursive, code here releases it before calling hooks, listeners
 * or the router. Destruction stops the loop first and then waits for the two worker pools.
 */
#include "shell/headless/headless_app.h"

#include <boost/asio/post.hpp>

#include "common/threads.h"

namespace quendle::shell::headless {
namespace {

// Bridges a command's answer to a waiting thread: the handler settles the promise, and call()
// blocks on the matching future.
class PromiseReply final : public Reply {
  public:
    void resolve(Json value) override { settle(true, std::move(value)); }
    void reject(Json error) override { settle(false, std::move(error)); }
    std::future<CallOutcome> future() { return promise_.get_future(); }

  private:
    void settle(bool ok, Json value) {
        // The exchange makes the check and the claim one step, so two threads answering together
        // cannot both reach set_value, which throws when the promise already has a value.
        if (settled_.exchange(true))
            return;  // a second answer is a bug of the caller; keep the first
        promise_.set_value(CallOutcome{ok, std::move(value), true});
    }
    std::promise<CallOutcome> promise_;
    std::atomic<bool> settled_{false};
};

// Centring a window uses a notional 1920 × 1080 screen.
constexpr double kCentringWidth = 1920;
constexpr double kCentringHeight = 1080;

}  // namespace

// One monitor whose second area starts 25 down and is 875 high, so both areas end at the same
// bottom edge, 900.
Monitors default_monitors() {
    Monitors m;
    m.list.push_back(Monitor{Area{0, 0, 1440, 900}, Area{0, 25, 1440, 875}, 2});
    m.screen = Area{0, 0, 1440, 900};
    return m;
}

// The pointer starts at the middle of the default 1440 × 900 screen.
PointerState default_pointer() {
    return PointerState{720, 450, 0};
}

HeadlessApp::HeadlessApp(Hooks hooks, std::vector<std::string> launch_args)
    : router_(std::move(hooks), BackendCommands{}, std::move(launch_args)),
      monitors_(default_monitors()),
      pointer_(default_pointer()) {
    // Tests read what each window received, so this backend always keeps the log.
    router_.keep_event_log();
    loop_thread_ = std::thread([this] {
        set_current_thread_name("main");
        loop();
    });
    // Nothing can be queued before the constructor returns, so loop_id_ is set by the time a job
    // asks on_main_thread().
    loop_id_ = loop_thread_.get_id();
}

// The order matters. Teardown needs a running loop, so it goes first; clearing alive_ then stops
// virtual timers from posting. The loop finishes what is already queued before its thread is
// joined, and the pools are joined last, while the members their tasks may use still exist.
HeadlessApp::~HeadlessApp() {
    // Threads that still hold this handle let go of it while all of it works.
    run_teardown();
    alive_->store(false);
    {
        // Set under mu_ so the change cannot fall between next_job's check of stopping_ and its
        // wait, where the wake-up would be lost and the join would hang.
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    queued_.notify_all();
    if (loop_thread_.joinable()) loop_thread_.join();
    async_pool_.join();
    blocking_pool_.join();
}

// The lock covers picking a job but not running it, so a job may post more work or call methods
// that take mu_. An empty function is the signal to stop.
void HeadlessApp::loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mu_);
            work = next_job(lock);
        }
        if (!work) return;
        work();
    }
}

// Called with the lock held; the waits release it while sleeping. Queued work comes before
// stopping, so a shutdown still drains the queue, and stopping comes before timers, so no tick
// starts after that. Every wake-up re-examines everything, which makes spurious ones harmless.
std::function<void()> HeadlessApp::next_job(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (!queue_.empty()) {
            auto work = std::move(queue_.front());
            queue_.pop_front();
            return work;
        }
        if (stopping_) return {};
        auto earliest =
            std::min_element(timers_.begin(), timers_.end(),
                             [](const Timer& a, const Timer& b) { return a.due < b.due; });
        if (earliest == timers_.end()) {
            queued_.wait(lock);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        // With due at 100, an interval of 10 and the clock at 135, this tick runs and due becomes
        // 135, not 110. One more tick follows at once, and the next is due at 145.
        if (earliest->due <= now) {
            // A loop that fell behind skips the ticks it missed.
            earliest->due = std::max(earliest->due + earliest->interval, now);
            // The job shares ownership of the tick, because it runs after the lock is released,
            // when timers_ may have grown and moved its entries.
            return [tick = earliest->tick] { (*tick)(); };
        }
        queued_.wait_until(lock, earliest->due);
    }
}

// Runs on the loop thread, as the hooks expect, and returns setup's result. Ready is reported when
// setup succeeded or there is no setup hook; a failed setup suppresses it.
Result<void, std::string> HeadlessApp::start(std::optional<WindowConfig> main_window) {
    Result<void, std::string> result;
    run_on_main_sync([&] {
        if (main_window) (void)create_window(*main_window);
        if (router_.hooks().setup) result = router_.hooks().setup(*this);
        if (result && router_.hooks().on_run_event)
            router_.hooks().on_run_event(*this, RunEvent::ready);
    });
    return result;
}

// Must not be called from the loop thread: the command is queued there and could not start while
// this waits, so the call would time out.
CallOutcome HeadlessApp::call(const std::string& label, const std::string& command, Json args,
                              std::chrono::milliseconds timeout) {
    auto reply = std::make_shared<PromiseReply>();
    auto future = reply->future();
    invoke(CommandCall{command, std::move(args), label, reply});
    // On a timeout the caller gets a default outcome. The handler may still answer later; the
    // shared reply keeps the promise alive for that.
    if (future.wait_for(timeout) != std::future_status::ready) return CallOutcome{};
    return future.get();
}

void HeadlessApp::second_launch(std::vector<std::string> args, std::string cwd) {
    run_on_main_sync([&] {
        if (router_.hooks().on_second_instance)
            router_.hooks().on_second_instance(*this, args, cwd);
    });
}

// A hook that returns true keeps the window; with no hook, or on false, it is removed. The lock is
// taken after the hook has returned, since the hook may call window methods that lock mu_
// themselves.
void HeadlessApp::request_close(const std::string& label) {
    run_on_main_sync([&] {
        bool prevented =
            router_.hooks().on_window_event &&
            router_.hooks().on_window_event(*this, label, WindowEvent::close_requested);
        if (prevented) return;
        std::lock_guard lock(mu_);
        windows_.erase(label);
    });
}

void HeadlessApp::reopen() {
    run_on_main_sync([&] {
        if (router_.hooks().on_run_event) router_.hooks().on_run_event(*this, RunEvent::reopen);
    });
}

void HeadlessApp::minimize(const std::string& label) {
    (void)with_window(label, [](Window& w) {
        w.state.minimized = true;
        w.state.focused = false;
    });
}

void HeadlessApp::quit() {
    run_on_main_sync([&] { run_exit(); });
}

// exit(), restart() and quit() all end up here, and the flag lets the first one through, so the
// pair of exit events is reported once, in this order.
void HeadlessApp::run_exit() {
    if (exited_.exchange(true)) return;
    if (router_.hooks().on_run_event) {
        router_.hooks().on_run_event(*this, RunEvent::exit_requested);
        router_.hooks().on_run_event(*this, RunEvent::exit);
    }
}

// The pointer leads into the stored window and outlives the lock, so use it only while that window
// is sure to exist.
const WindowConfig* HeadlessApp::window_config(const std::string& label) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second.config;
}

// Labels are copied first so that mu_ is free while the router delivers.
Result<void, std::string> HeadlessApp::emit(const std::string& event, const Json& payload) {
    std::vector<std::string> targets;
    {
        std::lock_guard lock(mu_);
        for (const auto& [label, w] : windows_) targets.push_back(label);
    }
    router_.delivered(targets, event, payload);
    return {};
}

// An unknown label is not an error: the router is still called, with an empty target list.
Result<void, std::string> HeadlessApp::emit_to(const std::string& label, const std::string& event,
                                               const Json& payload) {
    std::vector<std::string> targets;
    {
        std::lock_guard lock(mu_);
        if (windows_.count(label)) targets.push_back(label);
    }
    router_.delivered(targets, event, payload);
    return {};
}

std::uint64_t HeadlessApp::listen(const std::string& event, EventHandler handler) {
    return router_.listen(event, std::move(handler));
}

void HeadlessApp::unlisten(std::uint64_t id) {
    router_.unlisten(id);
}

Result<void, std::string> HeadlessApp::create_window(const WindowConfig& config) {
    std::lock_guard lock(mu_);
    if (windows_.count(config.label))
        return make_err("a window labelled " + config.label + " already exists");
    Window w{config, {}, next_handle_++};
    w.state.exists = true;
    w.state.visible = config.visible;
    // A window created hidden or not focusable starts without focus.
    w.state.focused = config.visible && config.focusable;
    w.state.width = config.width;
    w.state.height = config.height;
    w.state.min_width = config.min_width.value_or(0);
    w.state.min_height = config.min_height.value_or(0);
    windows_.emplace(config.label, std::move(w));
    return {};
}

WindowState HeadlessApp::window_state(const std::string& label) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    return it == windows_.end() ? WindowState{} : it->second.state;
}

// The change runs under mu_, so it must touch only the window it is given and call nothing that
// locks mu_. An unknown label is reported ahead of a refusal set by refuse_window_changes.
Result<void, std::string> HeadlessApp::with_window(const std::string& label,
                                                   const std::function<void(Window&)>& change) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_err("window not found: " + label);
    if (auto refused = refused_windows_.find(label); refused != refused_windows_.end())
        return make_err(refused->second);
    change(it->second);
    return {};
}

// Makes later with_window calls for this label fail with the given error. The label need not exist
// yet, and a second call replaces the error.
void HeadlessApp::refuse_window_changes(const std::string& label, std::string error) {
    std::lock_guard lock(mu_);
    refused_windows_[label] = std::move(error);
}

Result<void, std::string> HeadlessApp::show_window(const std::string& label) {
    return with_window(label, [](Window& w) { w.state.visible = true; });
}

Result<void, std::string> HeadlessApp::hide_window(const std::string& label) {
    return with_window(label, [](Window& w) {
        w.state.visible = false;
        w.state.focused = false;
    });
}

Result<void, std::string> HeadlessApp::unminimize_window(const std::string& label) {
    return with_window(label, [](Window& w) { w.state.minimized = false; });
}

// Locks for itself instead of using with_window because it has to clear the focus of the other
// windows too. A hidden target does not gain focus.
Result<void, std::string> HeadlessApp::focus_window(const std::string& label) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_err("window not found: " + label);
    if (!it->second.config.focusable) return make_err("window is not focusable: " + label);
    for (auto& [other, w] : windows_) w.state.focused = false;
    it->second.state.focused = it->second.state.visible;
    return {};
}

Result<void, std::string> HeadlessApp::set_window_position(const std::string& label, double x,
                                                           double y) {
    return with_window(label, [&](Window& w) {
        w.state.x = x;
        w.state.y = y;
    });
}

Result<void, std::string> HeadlessApp::set_window_size(const std::string& label, double width,
                                                       double height) {
    return with_window(label, [&](Window& w) {
        // Raises the request to the configured minimum: asking for 300 with a minimum of 400
        // stores 400.
        if (w.config.min_width) width = std::max(width, *w.config.min_width);
        if (w.config.min_height) height = std::max(height, *w.config.min_height);
        w.state.width = width;
        w.state.height = height;
    });
}

// An 800 × 600 window lands at 560, 240. The notional screen is used whatever monitors_ holds, and
// a window larger than it gets negative coordinates.
Result<void, std::string> HeadlessApp::center_window(const std::string& label) {
    return with_window(label, [](Window& w) {
        w.state.x = (kCentringWidth - w.state.width) / 2;
        w.state.y = (kCentringHeight - w.state.height) / 2;
    });
}

// The caller must hold mu_ and keep it for as long as it uses the returned pointer.
HeadlessApp::Window* HeadlessApp::find_handle(NativeWindow window) {
    for (auto& [label, w] : windows_) {
        if (w.handle == window) return &w;
    }
    return nullptr;
}

NativeWindow HeadlessApp::native_window(const std::string& label) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    return it == windows_.end() ? 0 : it->second.handle;
}

WindowState HeadlessApp::native_window_state(NativeWindow window) {
    std::lock_guard lock(mu_);
    // Zero is what native_window returns for an unknown label, so it counts as no window without a
    // search.
    Window* w = window ? find_handle(window) : nullptr;
    return w ? w->state : WindowState{};
}

Result<void, std::string> HeadlessApp::set_click_through(NativeWindow window, bool pass) {
    std::lock_guard lock(mu_);
    Window* w = window ? find_handle(window) : nullptr;
    if (!w) return make_err(std::string("window not found"));
    w->click_through = pass;
    return {};
}

bool HeadlessApp::click_through(const std::string& label) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    return it != windows_.end() && it->second.click_through;
}

void HeadlessApp::show_notice(const Notice& notice) {
    std::lock_guard lock(mu_);
    notice_.last = notice;
    notice_.visible = true;
    // Counts calls, including those made while a notice is already visible. Hiding leaves the
    // count and the last notice in place.
    ++notice_.shown;
}

void HeadlessApp::hide_notice() {
    std::lock_guard lock(mu_);
    notice_.visible = false;
}

HeadlessApp::NoticeRecord HeadlessApp::notice() {
    std::lock_guard lock(mu_);
    return notice_;
}

Monitors HeadlessApp::monitors() {
    std::lock_guard lock(mu_);
    return monitors_;
}

std::optional<PointerState> HeadlessApp::pointer() {
    std::lock_guard lock(mu_);
    return pointer_;
}

// The listener list needs no lock because it is reached inside run_on_main_sync, here and in
// set_monitors.
void HeadlessApp::on_monitors_changed(std::function<void()> changed) {
    run_on_main_sync([&] { monitor_listeners_.push_back(std::move(changed)); });
}

// The new layout is stored and mu_ released before listeners run, so a listener that calls
// monitors() sees the new values and does not deadlock.
void HeadlessApp::set_monitors(Monitors monitors) {
    {
        std::lock_guard lock(mu_);
        monitors_ = std::move(monitors);
    }
    run_on_main_sync([&] {
        for (const auto& changed : monitor_listeners_) changed();
    });
}

void HeadlessApp::set_pointer(PointerState pointer) {
    std::lock_guard lock(mu_);
    pointer_ = pointer;
}

void HeadlessApp::add_repeating_timer(Millis interval, std::function<void()> tick) {
    auto shared = std::make_shared<std::function<void()>>(std::move(tick));
    if (Scheduler* scheduler = virtual_timers_) {
        // Each firing posts one tick and arms the next; nothing runs once the
        // application is gone.
        auto arm = std::make_shared<std::function<void()>>();
        *arm = [this, scheduler, interval, shared, alive = alive_,
                weak = std::weak_ptr<std::function<void()>>(arm)] {
            // The flag is shared with the closure, so it can be read even after the application is
            // destroyed; it must be checked before post_to_main touches this.
            if (!alive->load()) return;
            post_to_main([shared] { (*shared)(); });
            // The closure holds itself weakly, as a strong reference would be a cycle that never
            // frees.
            if (auto again = weak.lock()) scheduler->schedule("main", interval, *again);
        };
        scheduler->schedule("main", interval, *arm);
        std::lock_guard lock(mu_);
        // This is the lasting owner that lets the weak reference above be locked for the next
        // firing.
        virtual_timer_arms_.push_back(arm);
        return;
    }
    {
        std::lock_guard lock(mu_);
        timers_.push_back(Timer{std::chrono::steady_clock::now() + interval, interval, shared});
    }
    // Wakes the loop so it works out its sleep again; otherwise it could sleep past the new
    // timer's due time.
    queued_.notify_one();
}

bool HeadlessApp::on_main_thread() {
    return std::this_thread::get_id() == loop_id_;
}

// Works from any thread and returns without waiting. Jobs run in the order they were posted.
void HeadlessApp::post_to_main(std::function<void()> work) {
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(work));
    }
    queued_.notify_one();
}

void HeadlessApp::spawn_async(std::function<void()> task) {
    boost::asio::post(async_pool_, std::move(task));
}

// A pool of its own keeps blocking work from occupying the threads that spawn_async tasks need.
void HeadlessApp::spawn_blocking(std::function<void()> work) {
    boost::asio::post(blocking_pool_, std::move(work));
}

void HeadlessApp::invoke(CommandCall call) {
    post_to_main(
        [this, call = std::move(call)]() mutable { router_.route(*this, std::move(call)); });
}

void HeadlessApp::keep_event_log() {
    router_.keep_event_log();
}

std::vector<std::pair<std::string, Json>> HeadlessApp::received_events(const std::string& label) {
    return router_.events(label);
}

std::vector<std::string> HeadlessApp::page_listeners(const std::string& label) {
    return router_.page_listeners(label);
}

void HeadlessApp::stand_in_for_pages(PageStandIn page) {
    std::lock_guard lock(page_mu_);
    page_ = std::move(page);
}

PageScriptCancel HeadlessApp::run_page_script(const std::string& label, const std::string& script,
                                              PageScriptDone done) {
    PageStandIn page;
    {
        std::lock_guard lock(page_mu_);
        page = page_;
    }
    if (!page) return App::run_page_script(label, script, std::move(done));
    return page(label, script, std::move(done));
}

// Posted rather than run in place, so a command handler that asks for the exit returns before the
// exit hooks run; quit() waits for them instead.
void HeadlessApp::exit() {
    post_to_main([this] { run_exit(); });
}

// The request is recorded after the exit hooks have run, and also when an earlier exit already
// reported them.
void HeadlessApp::restart() {
    post_to_main([this] {
        run_exit();
        restart_requested_ = true;
    });
}

}  // namespace quendle::shell::headless
