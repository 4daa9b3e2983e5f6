#pragma once
// The web-view shell: what the application needs of it, whatever the backend
// (gtk renders real windows, headless keeps windows as records for tests).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/time.h"

namespace quendle::shell {

inline constexpr char kMainLabel[] = "main";
inline constexpr char kOverlayLabel[] = "overlay";

struct WindowConfig {
    std::string label;
    std::string page;  // path in the embedded asset table, e.g. "index.html"
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focusable = true;
    bool shadow = true;
    bool visible = true;
    bool center = false;
};

// What a window looks like right now, in logical points.
struct WindowState {
    bool exists = false;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    // The smallest size the window takes; 0 where it has none.
    double min_width = 0;
    double min_height = 0;
};

// A rectangle in the shell's window space (X root coordinates: the primary
// display's top-left corner at the origin, y down), in logical points.
struct Area {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One monitor as the windowing system reports it.
struct Monitor {
    Area geometry;
    Area workarea;  // without panels and docks
    double scale = 1;
};

struct Monitors {
    std::vector<Monitor> list;  // in the windowing system's order
    Area screen;                // the whole screen all monitors share
};

struct PointerState {
    double x = 0;
    double y = 0;
    std::uint32_t buttons = 0;  // bit 0 the first button, bit 1 the second, ...
};

// The floating notice panel's content and place (window space). The panel
// floats above every window on every workspace, never takes focus and lets
// clicks through.
struct Notice {
    std::string title;
    std::vector<std::string> lines;
    Area frame;
    bool operator==(const Notice&) const = default;
};

// A window's handle for the platform layer: never reused, held weakly (a
// handle whose window is gone finds nothing). 0 is none.
using NativeWindow = std::uint64_t;

// The reply channel of one page call: answered exactly once. Calls that are
// never answered (restart) simply drop it.
class Reply {
  public:
    virtual ~Reply() = default;
    virtual void resolve(Json value) = 0;
    virtual void reject(Json error) = 0;
};

class App;

// What a script run in a window's page came back with.
struct PageScriptOutcome {
    enum class Kind {
        ok,       // `value` is what the script returned (undefined as null)
        error,    // `text` is the web view's text for the failure
        refused,  // the script never ran: `text` says why (no such window or page)
    };
    Kind kind = Kind::refused;
    Json value;
    std::string text;
};
// Hears a page script's outcome, once, on any thread.
using PageScriptDone = std::function<void(PageScriptOutcome)>;
// Gives up on a page script that has not answered: a late outcome is dropped.
using PageScriptCancel = std::function<void()>;

// One command call as it arrives from a page. The label comes from the web
// view that received the message, never from the message itself.
struct CommandCall {
    std::string command;
    Json args = Json::object();
    std::string window_label;
    std::shared_ptr<Reply> reply;
};

enum class WindowEvent { close_requested, focused, blurred, moved, resized, destroyed };
enum class RunEvent { ready, exit_requested, exit, reopen };

// The running application's handle. Every method may be called from any
// thread unless it says otherwise.
class App {
  public:
    virtual ~App() = default;

    // Events: to every window, or to one label. Events keep their order per
    // window. Failures are returned, never thrown.
    virtual Result<void, std::string> emit(const std::string& event, const Json& payload) = 0;
    virtual Result<void, std::string> emit_to(const std::string& label, const std::string& event,
                                              const Json& payload) = 0;
    // Native listeners of events emitted through this handle (any target).
    using EventHandler = std::function<void(const std::string& event, const Json& payload)>;
    virtual std::uint64_t listen(const std::string& event, EventHandler handler) = 0;
    virtual void unlisten(std::uint64_t id) = 0;

    // Windows.
    virtual Result<void, std::string> create_window(const WindowConfig& config) = 0;
    virtual WindowState window_state(const std::string& label) = 0;
    bool window_exists(const std::string& label) { return window_state(label).exists; }
    // Whether the window has focus as its focus signals last said. Never
    // waits for the main thread, so a keyboard callback may ask; false when
    // there is no such window.
    virtual bool has_focus(const std::string& label) { return window_state(label).focused; }
    virtual Result<void, std::string> show_window(const std::string& label) = 0;
    virtual Result<void, std::string> hide_window(const std::string& label) = 0;
    virtual Result<void, std::string> unminimize_window(const std::string& label) = 0;
    virtual Result<void, std::string> focus_window(const std::string& label) = 0;
    virtual Result<void, std::string> set_window_position(const std::string& label, double x,
                                                          double y) = 0;
    virtual Result<void, std::string> set_window_size(const std::string& label, double w,
                                                      double h) = 0;
    // Centres the window on its monitor.
    virtual Result<void, std::string> center_window(const std::string& label) = 0;
    virtual NativeWindow native_window(const std::string& label) = 0;
    virtual WindowState native_window_state(NativeWindow window) = 0;
    // Whether clicks pass through the window to what lies below it.
    virtual Result<void, std::string> set_click_through(NativeWindow window, bool pass) = 0;

    // The one notice panel: created on first show and reused; each show gives
    // it new content and place and brings it to the front unfocused.
    virtual void show_notice(const Notice& notice) = 0;
    virtual void hide_notice() = 0;
    // The monitors, the pointer, and a callback on the main thread after every
    // change of the monitors.
    virtual Monitors monitors() = 0;
    virtual std::optional<PointerState> pointer() = 0;
    virtual void on_monitors_changed(std::function<void()> changed) = 0;

    // Threads. The main thread runs the shell, windows and synchronous commands.
    virtual bool on_main_thread() = 0;
    // Runs `work` on the main thread and waits for it; runs inline when already
    // there. Built on on_main_thread and post_to_main.
    void run_on_main_sync(std::function<void()> work);
    virtual void post_to_main(std::function<void()> work) = 0;
    // Runs `tick` on the main thread every `interval` for the rest of the process.
    virtual void add_repeating_timer(Millis interval, std::function<void()> tick) = 0;
    // The asynchronous run time and its blocking pool.
    virtual void spawn_async(std::function<void()> task) = 0;
    virtual void spawn_blocking(std::function<void()> work) = 0;

    // Routes a call exactly as a page call from `call.window_label` would be
    // routed (shell commands with their capability checks, then the
    // application's dispatcher, then the not-found rejection).
    virtual void invoke(CommandCall call) = 0;
    // Starts the per-window event log that received_events reads (the newest
    // kEventLogLimit events of each window, event_log.h). The real application
    // keeps it only while the simulator's socket serves; the headless backend
    // always does.
    virtual void keep_event_log() = 0;
    // The events the window received since the log was kept, oldest first;
    // none while it is not.
    virtual std::vector<std::pair<std::string, Json>> received_events(const std::string& label) = 0;
    // Events the window's page listens to now (its script registered them).
    virtual std::vector<std::string> page_listeners(const std::string& label) = 0;
    // Runs `script` in the window's page, in the page's own world and under its
    // content-security policy, as the body of an async function; `done` hears
    // what it returned or threw. A debugging aid of development builds: other
    // builds and backends without pages refuse. The returned function gives up
    // on the run (callable from any thread, more than once).
    virtual PageScriptCancel run_page_script(const std::string& label, const std::string& script,
                                             PageScriptDone done);

    // Leaves the event loop through its ordinary exit; `restart` then starts the
    // executable again once single-instance ownership is released.
    virtual void exit() = 0;
    virtual void restart() = 0;

    // Services that hold this handle on threads of their own (the key
    // monitors) register how to let go of it. The headless backend runs them,
    // newest first, before it goes away; the real application never goes
    // away, it leaves through _exit.
    void on_teardown(std::function<void()> release);

  protected:
    void run_teardown();

  private:
    std::mutex teardown_mu_;
    std::vector<std::function<void()>> teardown_;
};

// What the application registers with the shell. Every hook runs on the main thread.
struct Hooks {
    // Second launch: its arguments (argv[0] included) and working directory.
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>
        on_second_instance;
    // Returns true to prevent the shell's default handling (for close_requested).
    std::function<bool(App&, const std::string& label, WindowEvent event)> on_window_event;
    // Returns false when the command is not the application's: the shell then
    // rejects it as not found.
    std::function<bool(App&, CommandCall& call)> dispatch;
    // Runs once when the loop is ready; an error is fatal.
    std::function<Result<void, std::string>(App&)> setup;
    std::function<void(App&, RunEvent event)> on_run_event;
};

// Shell-level errors the dispatcher and the backends reply with.
std::string command_not_found_error(const std::string& command);
std::string missing_argument_error(const std::string& command, const std::string& key);
std::string invalid_argument_error(const std::string& command, const std::string& key,
                                   const std::string& message);

}  // namespace quendle::shell
