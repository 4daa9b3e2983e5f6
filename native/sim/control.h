#pragma once
// The simulator's control API: what tests (in process) and the quendle-sim
// CLI (through the socket) use to drive the running application the way a
// user and the system would, and to read back what it did.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "shell/shell.h"

namespace quendle::sim {

// How long a command call is waited for before the channel gives up on it.
inline constexpr std::chrono::milliseconds kInvokeTimeout{30'000};
// How long a thread that drops a call unanswered waits for the caller to be told.
inline constexpr std::chrono::milliseconds kDroppedCallWait{2'000};
// How long a page script is waited for before the channel gives up on it.
inline constexpr std::chrono::milliseconds kPageScriptTimeout{30'000};

// What a command call came back with.
struct InvokeOutcome {
    enum class Kind {
        ok,         // the page would have received `value` as the result
        error,      // the page would have received `value` as the rejection
        no_reply,   // the application took the call and will never answer it (restart_app)
        timed_out,  // no answer within the timeout
    };
    Kind kind = Kind::timed_out;
    Json value;
};

class Platform;

// The permissions the `permission` verb reads and sets, and their states.
inline constexpr std::string_view kPermissionNames[] = {"microphone", "input-monitoring",
                                                        "accessibility"};
inline constexpr std::string_view kPermissionStates[] = {"granted", "denied", "undetermined"};
bool is_permission_name(std::string_view name);
bool is_permission_state(std::string_view state);
// The actions of the key verb: "down", "up", "tap".
bool is_key_action(std::string_view action);
// The sides of the audio-route verb: "input", "output".
bool is_audio_route_side(std::string_view side);
// A window's width or height for the resize verb: 1 to 100,000 points.
bool is_window_extent(double points);
struct AudioRouteChange {
    std::string side;
    std::string name;
    bool bluetooth = false;
};

// How long resize waits for the window to take its new size.
inline constexpr std::chrono::milliseconds kResizeWait{5'000};

// A number in logical points: whole numbers are written as integers.
Json points(double v);
// Reads what the application holds beyond the shell and the simulated
// system: the readiness gate, {"blockReason","localScopeId","version"}.
using GateReader = std::function<Json()>;
// The refusal of a platform verb when the application has no simulated platform.
Err<std::string> no_platform();

class Control {
  public:
    // Without a platform the platform verbs answer that there is none;
    // without a gate reader the gate verb answers that there is no gate.
    explicit Control(shell::App& app, Platform* platform = nullptr, GateReader gate = nullptr,
                     std::chrono::milliseconds page_timeout = kPageScriptTimeout)
        : app_(&app), platform_(platform), gate_(std::move(gate)), page_timeout_(page_timeout) {}

    // Whether the application has a window labelled so. The verbs that name
    // a window are refused for any other label.
    bool has_window(const std::string& label);

    // Calls `command` exactly as the page in window `label` would.
    InvokeOutcome invoke(const std::string& label, const std::string& command, Json args,
                         std::chrono::milliseconds timeout = kInvokeTimeout);
    // The same, handing the outcome to `deliver` on this thread. A call the
    // application drops unanswered is mostly one that ends the process next
    // (restart_app), so the thread that drops it waits (kDroppedCallWait at
    // most) until `deliver` returned: the caller hears "never replies" before
    // the process goes.
    void invoke(const std::string& label, const std::string& command, Json args,
                std::chrono::milliseconds timeout,
                const std::function<void(InvokeOutcome)>& deliver);
    // The events the window received while the event log was kept (the newest
    // ones per window), oldest first: [{"event":NAME,"payload":PAYLOAD}, ...];
    // with `only`, the events of that name.
    Json events(const std::string& label, const std::optional<std::string>& only = std::nullopt);
    // {"exists","visible","focused","x","y","width","height"} in logical
    // points; whole numbers are written as integers.
    Json window(const std::string& label);
    // The names of the events the window's page listens to.
    Json listeners(const std::string& label);
    // Runs `script` in the window's page (shell::App::run_page_script). None
    // when the page did not answer within the page timeout: the run is then
    // abandoned, and a page that hangs holds up only this caller.
    std::optional<shell::PageScriptOutcome> page(const std::string& label,
                                                 const std::string& script);
    // Sizes the window to `width` x `height` logical points (its minimum
    // applies) and answers window() once it has taken that size; refused
    // when it has not within kResizeWait.
    Result<Json, std::string> resize(const std::string& label, double width, double height);
    // The readiness gate the pages set through set_native_dictation_gate.
    Result<Json, std::string> gate();

    // The simulated system. Errors are messages for the caller.
    // Makes the application with this bundle id frontmost, starting it (with
    // one window) when it is not running: {"pid":N,"window":N}.
    Result<Json, std::string> set_frontmost(const std::string& bundle_id);
    // Focuses a new field in the frontmost application's front window. The
    // setup's keys, all optional: "role", "subrole" (text or null), "value",
    // "selection" {"location","length"} (UTF-16 units), "valueReadable",
    // "enabled", "editable", "reaction" ("at_once", "late", "never",
    // "other_text"), "delayMs", "otherText".
    Result<Json, std::string> set_field(const Json& setup);
    // {"value":V,"selection":{"location":N,"length":N}} of the frontmost
    // application's focused field; null when it has none.
    Result<Json, std::string> field();
    // {"changeCount":N,"items":[{TYPE:DATA,...},...]}.
    Result<Json, std::string> pasteboard();
    // Another program copies `text` (none: clears the pasteboard); answers the new pasteboard.
    Result<Json, std::string> set_pasteboard(const std::optional<std::string>& text);
    // [{"url":URL}, ...]: every URL the application asked the system to open,
    // oldest first, whatever came of it.
    Result<Json, std::string> opened();
    // Sets the permission to `state` (none: leaves it) and answers
    // {"name":NAME,"state":STATE} as it is now. Setting accessibility sets
    // both process trust and post-event access.
    Result<Json, std::string> permission(const std::string& name,
                                         const std::optional<std::string>& state);
    // Presses ("down"), releases ("up") or presses and releases ("tap") the
    // key as the hardware would (Platform::press_key) and answers
    // {"held":[KEYS]}, the keys still down in press order. Refused, with
    // nothing sent, for a key already down (down, tap) or not down (up).
    Result<Json, std::string> key(const std::string& action, const std::string& name);
    // The displays in AppKit's bottom-left space, one array of
    // {"id","main","frame":{"x","y","width","height"},"visibleFrame":{…},"scale"}.
    // With a list: replaces them (answering once the application handled the
    // change) or refuses the list, which then stays as it was.
    Result<Json, std::string> displays(const std::optional<Json>& list);
    // {"x":N,"y":N} in the bottom-left space; with a point, moves the pointer first.
    Result<Json, std::string> pointer(const std::optional<std::pair<double, double>>& to);
    // The simulated microphone. Each answers the state afterwards,
    // {"device":{"uid":U,"name":N}|null,"playing":PATH|null}: the default input
    // device and the file playing now.
    // Plays the file at the absolute `path` from now on, replacing what
    // played; a file that cannot be played is refused and what played goes on.
    Result<Json, std::string> mic_play(const std::string& path);
    Result<Json, std::string> mic_stop();
    // `name` becomes the only input device and the default (none: no device);
    // every other device is disconnected, with its recording. The built-in
    // microphone keeps its uid; any other name gets "sim:NAME".
    Result<Json, std::string> mic_device(const std::optional<std::string>& name);

    // With a change, makes the device named `name` the side's default,
    // Bluetooth or wired, and fires the change; answers
    // {"input":ROUTE,"output":ROUTE}, ROUTE {"uid","name","bluetooth"} or null.
    Result<Json, std::string> audio_route(const std::optional<AudioRouteChange>& change);
    // The audio-route notice panel: {"visible","shown","title","lines","frame"},
    // title and frame null before the first show, the frame in the displays' space.
    Result<Json, std::string> notice();

  private:
    shell::App* app_;
    Platform* platform_;
    GateReader gate_;
    std::chrono::milliseconds page_timeout_;
};

}  // namespace quendle::sim
