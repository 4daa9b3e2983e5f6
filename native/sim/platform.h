#pragma once
// The simulated macOS that the insertion logic runs on here: our own process
// and the frontmost application, the window list, accessibility elements with
// their attributes and errors, application bundles and the process table, a
// pasteboard with items and a change count, the keyboard layout, posted
// keystrokes, Paste menu items, and focused fields that react to a paste, a
// menu press or a set-value at once, late, never, or with other text.
//
// It also simulates the displays, the pointer and the mouse buttons in
// AppKit's bottom-left space (origin at the main display's bottom-left
// corner, y up); until a test or quendle-sim sets them, the shell's monitors
// and pointer stand in. Application windows have bounds in the top-left space
// that Core Graphics reports.
//
// Every driver call is recorded by name ("pasteboard.change_count",
// "ax.copy_attribute:AXValue", ...) and can be made to fail or wait, or can
// trigger a scripted action (another program copying, the focus moving) just
// before it runs. Waits and late reactions go through the clock and
// scheduler given.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audio_device_monitor/audio_route_driver.h"
#include "common/result.h"
#include "common/time.h"
#include "keyboard/qn_keyboard_drivers.h"
#include "native_dictation/capture_driver.h"
#include "native_dictation/display_driver.h"
#include "shell/shell.h"
#include "system/qn_system_drivers.h"
#include "text_insertion/qn_drivers.h"

namespace quendle::sim {

using qn::AXRange;
using qn::AXValue;
using qn::ElementRef;

inline constexpr char kPlainTextType[] = "public.utf8-plain-text";
inline constexpr char kOwnBundle[] = "com.quendle.desktop";
// Our own process in the simulated process table; other applications get 2000 and up.
inline constexpr std::int32_t kOwnPid = 1000;

// How a field answers a paste, a menu press or a set-value.
enum class Reaction { at_once, late, never, other_text };

struct FieldSetup {
    std::optional<std::string> role = "AXTextField";
    std::optional<std::string> subrole;
    std::string value;
    bool value_readable = true;
    std::optional<AXRange> selection;  // none: the caret after the value
    bool selection_readable = true;
    bool enabled = true;
    bool editable = true;
    bool selected_text_settable = true;
    Reaction reaction = Reaction::at_once;
    Millis delay{0};         // for Reaction::late
    std::string other_text;  // for Reaction::other_text: what lands instead
};

struct AppSetup {
    std::string bundle_id;                // "" for an application without one
    std::string bundle_path;              // default "/Applications/<bundle id>.app"
    bool electron = false;                // the bundle holds Contents/Resources/app.asar
    std::vector<std::string> frameworks;  // entries of Contents/Frameworks
    std::int32_t parent_pid = 1;
};

struct FieldState {
    std::string value;
    AXRange selection;
};

struct PostedKey {
    std::uint16_t key_code;
    bool down;
    std::uint64_t flags;
};

// A privacy permission as the user left it in System Settings.
enum class PermissionState { granted, denied, undetermined };

// Where the system opener sends a URL. Simulated: the simulated system
// answers (opened, unless a test scripted otherwise). Browser for web:
// http(s) URLs go to the desktop's opener, everything else stays simulated.
enum class OpenerMode { simulated, browser_for_web };

// The microphone every simulated system starts with, as its default input.
inline constexpr char kBuiltInMicrophoneUid[] = "BuiltInMicrophoneDevice";
inline constexpr char kBuiltInMicrophoneName[] = "Built-in Microphone";

// One stop or play of a cue sound on the simulated player.
struct CueEvent {
    std::string action;          // "stop" or "play"
    std::size_t sound = 0;       // in the order the sounds were made
    std::uint64_t at_ms = 0;     // the clock's monotonic time
    bool on_event_loop = false;  // ran on the bound application's event-loop thread
    bool operator==(const CueEvent&) const = default;
};

struct PasteboardState {
    std::int64_t change_count = 0;
    std::vector<qn::PasteboardItem> items;
};

// The speakers every simulated system starts with, as its default output.
inline constexpr char kBuiltInOutputUid[] = "BuiltInSpeakerDevice";
inline constexpr char kBuiltInOutputName[] = "Built-in Output";

// A default audio device as the system has it.
struct AudioRoute {
    std::string uid;
    std::string name;
    bool bluetooth = false;
    bool operator==(const AudioRoute&) const = default;
};
struct AudioRoutes {
    std::optional<AudioRoute> input;
    std::optional<AudioRoute> output;
};

// The audio-route notice panel as the system saw it: each show and order-out.
struct NoticeState {
    bool visible = false;
    std::size_t shown = 0;
    std::optional<qn::NoticeContent> content;  // of the last show
    std::optional<qn::QnRect> frame;           // of the last show, bottom-left space
};

// One display in AppKit's bottom-left space.
struct SimDisplay {
    std::uint32_t id = 0;
    bool main = false;
    qn::QnRect frame;
    qn::QnRect visible_frame;
    double scale = 1;
    bool operator==(const SimDisplay& o) const;
};

// A new application window's size; it opens centred in the visible frame of
// the pointer's display (else the main one).
inline constexpr double kNewWindowWidth = 800;
inline constexpr double kNewWindowHeight = 600;

class Platform {
  public:
    Platform(Clock& clock, Scheduler& scheduler);
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    qn::Drivers drivers();
    qn::SystemDrivers system_drivers();
    qn::KeyMonitorDriver& key_monitor_driver();
    qn::DisplayDriver& display_driver();
    qn::AudioRouteDriver& audio_route_driver();
    // Main-thread hops go to this application's main thread; without one they
    // run inline on the calling thread, which never counts as the main thread.
    void bind_main(shell::App* app);

    // Processes, applications and windows.
    std::int32_t own_pid() const { return own_pid_; }
    std::int32_t add_app(const AppSetup& setup);  // with one on-screen window in front
    std::optional<std::int32_t> find_app(const std::string& bundle_id);
    std::int32_t add_process(std::int32_t parent_pid);
    void set_frontmost(std::optional<std::int32_t> pid);
    std::optional<std::int32_t> frontmost();
    std::uint32_t add_window(std::int32_t pid, std::int32_t layer = 0);  // in front of the others
    void remove_windows(std::int32_t pid);
    std::uint32_t front_window(std::int32_t pid);
    // An Electron application exposes its focused element only once asked to,
    // and then only after this many reads.
    void set_accessibility_tree_delay(std::int32_t pid, int reads);

    // Focus and fields. The field sits in `window` (default: the app's front
    // window) and belongs to `element_pid` (default: the app).
    ElementRef focus_field(std::int32_t pid, const FieldSetup& setup, std::uint32_t window = 0,
                           std::int32_t element_pid = 0);
    void clear_focus(std::int32_t pid);  // the app exposes no focused element
    // The application's focused window (what AXFocusedWindow answers).
    void set_focused_window(std::int32_t pid, std::uint32_t window);
    std::optional<FieldState> field(ElementRef element);
    // The user edits the field or moves its caret.
    void edit_field(ElementRef element, const FieldState& state);
    std::optional<FieldState> focused_field();  // of the frontmost application
    ElementRef focused_element(std::int32_t pid);
    void set_attribute(ElementRef element, const std::string& name, AXValue value);
    void set_attribute_error(ElementRef element, const std::string& name, std::int32_t error);
    void set_element_pid_unreadable(ElementRef element);
    // An Edit menu with a Command-V item under the application's menu bar.
    ElementRef add_paste_menu(std::int32_t pid, bool enabled = true);

    // Permissions, all granted at start. Accessibility drives process trust
    // and post-event access together; set_trusted and set_may_post_events
    // move one of them alone. A request records its prompt ("accessibility",
    // "input-monitoring") and turns an undetermined permission into a denied
    // one, never a granted one. Revoking input monitoring or accessibility
    // trust disables every running event tap by user input.
    void set_trusted(bool trusted);
    void set_may_post_events(bool allowed);
    void set_secure_input(bool on);
    void set_accessibility(PermissionState state);
    void set_input_monitoring(PermissionState state);
    // The authorization value for audio capture: 0 not determined,
    // 1 restricted, 2 denied, 3 authorized (any other value is passed on).
    void set_microphone_authorization(std::int32_t value);
    void set_microphone(PermissionState state);
    // As System Settings would show them: a restricted microphone reads as
    // denied, a value outside 0-3 as undetermined.
    PermissionState accessibility();
    PermissionState input_monitoring();
    PermissionState microphone();
    std::vector<std::string> permission_prompts();

    // Microphones: the capture devices in order and the default input's uid.
    // A device that leaves the list is disconnected: its recording ends with
    // what it heard, and its disconnect is posted on this thread.
    void set_input_devices(std::vector<qn::AudioDevice> devices,
                           std::optional<std::string> default_uid);
    // The default input device, when it is in the list.
    std::optional<qn::AudioDevice> default_input();

    // What sounds in the room, heard by every microphone: a played file from
    // now on in real time on the clock (then silence), tones, or silence. A
    // microphone delivers 48 kHz float audio in 10 ms buffers on the clock
    // and scheduler, the first as its capture starts; it records only while
    // the microphone permission is granted (an undetermined one prompts, and
    // the prompt leaves it denied). A file that cannot be opened or decoded,
    // holds no audio or lasts over 10 minutes is refused, and what played
    // goes on.
    Result<void, std::string> play_file(const std::string& path);
    // A sine of `frequency` on each of len(levels) channels, at that RMS level in dBFS.
    void play_tones(double frequency, std::vector<double> channel_levels_db);
    void stop_sound();
    // The file that plays right now; none for tones, silence or a file that ended.
    std::optional<std::string> playing();
    // Device buffers handed to recordings so far.
    std::size_t buffers_delivered();
    qn::DictationDrivers dictation_drivers();
    // The cue player: each sound's WAV bytes and every stop and play.
    std::vector<std::string> cue_sounds();
    std::vector<CueEvent> cue_events();

    // Audio routes. The system starts with the built-in microphone and
    // output as defaults. Makes the device named `name` the side's default
    // (a new one gets the uid "sim:NAME" and joins that side's devices),
    // Bluetooth or wired, and runs the side's change listeners on the main
    // thread, answering once they ran.
    AudioRoutes set_audio_route(qn::AudioRouteSide side, const std::string& name, bool bluetooth);
    AudioRoutes audio_routes();
    NoticeState notice();

    // The system opener. Every URL the application asked to open is
    // recorded, whatever came of it; scripted outcomes answer the next opens
    // in order, before the mode decides.
    void set_opener_mode(OpenerMode mode);
    void script_open(qn::OpenOutcome outcome);
    std::vector<std::string> opened();

    // Pasteboard, as another program sees it.
    PasteboardState pasteboard();
    void copy_text(const std::string& text);  // another program copies
    void set_pasteboard_items(const std::vector<qn::PasteboardItem>& items);
    void clear_pasteboard();

    // Keyboard: what each key types with Command in the current layout.
    void set_command_layout(std::map<std::uint16_t, std::u16string> keys);
    void set_layouts_available(bool current, bool ascii_capable);
    std::vector<PostedKey> posted_keys();

    // Keyboard hardware, by key name (sim/keys.h). A press or release drives
    // every source as the hardware would: the keyboards' Fn elements, the key
    // state, the event taps (waiting until each has decided), then, unless an
    // active tap dropped it, AppKit's flags-changed monitors and the
    // frontmost application, where a key-down of space or a letter types into
    // the focused field; last it waits until the main thread has caught up.
    // Refused with the reason for an unknown key, a key already down (press)
    // or one not down (release).
    Result<void, std::string> press_key(std::string_view name);
    Result<void, std::string> release_key(std::string_view name);
    std::vector<std::string> held_keys();  // in press order
    // The generic modifier flags of the keys held (0x800000 while Fn is).
    std::uint64_t modifier_flags();
    // A keyboard arrives, with or without an Fn element. The system starts
    // with one that has it.
    void add_keyboard(bool fn_element);
    // Every keyboard goes away; nothing announces a removal.
    void remove_keyboards();
    // The system disables every running event tap, by timeout or by user
    // input. Revoking input monitoring or accessibility does it by user input.
    void disable_event_taps(bool by_timeout);
    struct EventTapInfo {
        bool active_filter;
        bool enabled;
    };
    std::vector<EventTapInfo> event_taps();  // oldest first

    // Displays, pointer and buttons. Setting the displays answers once the
    // application handled the change notification.
    void set_displays(std::vector<SimDisplay> displays);
    std::vector<SimDisplay> displays();
    void set_pointer(qn::QnPoint location);
    qn::QnPoint pointer();
    // Mouse buttons held down (bit 0 the first button), besides the shell's.
    void hold_buttons(std::uint32_t buttons);
    // An application window's bounds in the top-left space.
    void move_window(std::uint32_t window, qn::QnRect bounds);
    std::optional<qn::QnRect> window_bounds(std::uint32_t window);

    // Recording, faults and scripted moments. The log keeps the newest
    // kCallLogSize names; the counts are exact.
    static constexpr std::size_t kCallLogSize = 4096;
    std::vector<std::string> calls();
    std::size_t call_count(const std::string& name);
    // Makes the next `times` calls named `name` fail (-1: all of them); AX calls
    // answer `ax_error`, the others their own failure form (none, false, 0, an
    // empty list, a failed data copy, a dropped event; an opener that cannot
    // start, ENOENT). Calls the real system cannot fail either (change counts,
    // clearing, timeouts, releases) are recorded but never fail.
    void fail(const std::string& name, int times = -1, std::int32_t ax_error = qn::kAXErrorFailure);
    // Runs `action` just before the `nth` call named `name` (1-based).
    void on_call(const std::string& name, int nth, std::function<void()> action);
    // Makes the next `times` calls named `name` (-1: all of them) wait `delay`
    // on the platform's clock first.
    void delay(const std::string& name, Millis delay, int times = -1);

  private:
    friend class SystemPart;
    friend class AccessibilityPart;
    friend class PasteboardPart;
    friend class KeyboardPart;
    friend class MainPart;
    friend class OpenerPart;
    friend class PermissionPart;
    friend class AudioPart;
    friend class KeyMonitorPart;
    friend class DisplayPart;
    friend class AudioRoutePart;
    friend class CapturePart;
    friend class CaptureSessionPart;
    friend class RecordingFilePart;
    friend class CuePart;
    struct State;

    // Records a call, runs its due scripted actions (outside the lock), waits
    // its delay and answers the injected failure, if any. `read`, when given, then sees the state
    // as the call finds it: in the same hold of the lock as the recording when no action or delay
    // came in between.
    std::optional<std::int32_t> begin(const std::string& name,
                                      const std::function<void(State&)>& read = {});
    // Records a call and runs its due scripted actions like begin(), but
    // leaves its delay to the caller: a late answer of the capture session
    // must not hold the thread that asked.
    struct Plan {
        std::optional<std::int32_t> fault;
        Millis delay{0};
    };
    Plan plan(const std::string& name);
    // A call as the log and the scripts see it: recorded, its due actions
    // collected, its fault and delay taken. Runs with mu_ held.
    static void record_call(State& s, const std::string& name,
                            std::vector<std::function<void()>>& due,
                            std::optional<std::int32_t>& fault, Millis& wait);
    // The microphone parts: devices leaving the list end their recordings.
    void disconnect_devices(const std::vector<std::string>& uids);
    // What a field does on a Command-V or a menu press (the pasteboard's plain
    // text) or a set-value (`text`), according to its reaction.
    void paste_into(ElementRef target, std::optional<std::string> text);
    // Puts `text` at the field's selection, as typing does.
    void type_into(ElementRef target, const std::string& text);
    Result<void, std::string> key_event(std::string_view name, bool down);
    // Hands the event to each running tap in turn, head first; false when an
    // active one dropped it.
    bool deliver_to_taps(std::uint32_t type, std::uint16_t code, std::uint64_t flags);
    // The shell's monitors as displays; called with the bound application.
    void take_system_displays(shell::App* app);
    // Runs the screen-change observers on the application's main thread and waits.
    void notify_screen_change();
    // The pointer as the simulation holds it, taken under the lock; resolved
    // (from the shell when none was set) outside it.
    struct PointerSource {
        std::optional<qn::QnPoint> set;
        std::uint32_t held = 0;
        double main_top = 0;
    };
    static PointerSource pointer_source(const State& s);
    std::optional<std::pair<qn::QnPoint, std::uint32_t>> resolve_pointer(
        const PointerSource& source);
    std::optional<std::pair<qn::QnPoint, std::uint32_t>> read_pointer();

    Clock& clock_;
    Scheduler& scheduler_;
    const std::int32_t own_pid_;
    std::mutex mu_;  // guards *state_; never held across a main-thread hop or a scripted action
    std::unique_ptr<State> state_;
    std::unique_ptr<qn::SystemDriver> system_;
    std::unique_ptr<qn::AccessibilityDriver> ax_;
    std::unique_ptr<qn::PasteboardDriver> pasteboard_;
    std::unique_ptr<qn::KeyboardDriver> keyboard_;
    std::unique_ptr<qn::MainThread> main_;
    std::unique_ptr<qn::OpenerDriver> opener_;
    std::unique_ptr<qn::PermissionDriver> permissions_;
    std::unique_ptr<qn::AudioDeviceDriver> audio_;
    std::unique_ptr<qn::KeyMonitorDriver> key_monitor_;
    std::unique_ptr<qn::DisplayDriver> display_;
    std::unique_ptr<qn::AudioRouteDriver> audio_routes_;
    std::unique_ptr<qn::CaptureDriver> capture_;
    std::unique_ptr<qn::RecordingFileDriver> files_;
    std::unique_ptr<qn::CueDriver> cues_;
    std::atomic<shell::App*> bound_{nullptr};
    // Cleared on destruction: the shell's change callback outlives us.
    std::shared_ptr<std::atomic<Platform*>> self_;
};

// The platform the flat functions of this process use. The process starts
// with one on the system clock, created once and never destroyed; tests
// install their own for their lifetime.
Platform& platform();
class ScopedPlatform {
  public:
    explicit ScopedPlatform(Platform& platform);
    ~ScopedPlatform();

  private:
    Platform* previous_;
};

}  // namespace quendle::sim
