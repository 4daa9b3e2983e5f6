#pragma once
// The simulated system's state, shared by the driver parts of the platform.
// Private to native/sim.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/key_world.h"
#include "sim/platform.h"

namespace quendle::sim {

// What sounds in the simulated room from `start_frame` (the clock's
// monotonic time in 48 kHz frames) on.
struct RoomSound {
    enum class Kind { silence, file, tones };
    Kind kind = Kind::silence;
    std::string path;
    std::shared_ptr<const std::vector<float>> samples;  // a file's, 48 kHz mono
    double frequency = 0;
    std::vector<double> levels_db;  // tones: one per channel
    std::int64_t start_frame = 0;
};

// One capture session of a simulated microphone.
struct MicSession {
    std::string uid;
    bool running = false;
    bool capturing = false;  // audio goes to the sink
    bool ended = false;      // the sink was told to finish
    bool lost = false;       // its device left
    std::shared_ptr<qn::CaptureSink> sink;
    std::optional<std::uint64_t> origin_ms;  // when the capture's first buffer was due
    std::uint64_t next_buffer = 0;
    std::vector<float> powers;
};

struct Platform::State {
    struct Field {
        std::string value;
        bool value_readable = true;
        AXRange selection;
        bool selection_readable = true;
        Reaction reaction = Reaction::at_once;
        Millis delay{0};
        std::string other_text;
    };
    struct Element {
        std::int32_t pid = 0;
        bool pid_readable = true;
        std::int32_t app_pid = 0;  // set on an application's own element
        bool system_wide = false;
        bool paste_item = false;
        std::map<std::string, AXValue, std::less<>> attributes;
        std::map<std::string, std::int32_t, std::less<>> errors;
        std::set<std::string, std::less<>> settable;
        std::optional<Field> field;
    };
    struct App {
        std::int32_t pid = 0;
        std::optional<std::string> bundle_id;
        std::string bundle_path;
        ElementRef element = 0;
        ElementRef focused = 0;  // 0: no focused element
        ElementRef focused_window = 0;
        ElementRef menu_bar = 0;
        int tree_delay = -1;  // -1: the tree is always there
        bool manual_accessibility = false;
        int tree_reads = 0;
    };
    struct Window {
        std::uint32_t number = 0;
        std::int32_t owner = 0;
        std::int32_t layer = 0;
        ElementRef element = 0;
        qn::QnRect bounds;  // top-left space
    };
    struct Event {
        bool source = false;
        std::uint16_t key_code = 0;
        bool down = false;
        std::uint64_t flags = 0;
    };
    struct Fault {
        int remaining = -1;
        std::int32_t error = 0;
    };
    struct Delay {
        int remaining = -1;
        Millis wait{0};
    };
    struct Script {
        std::string name;
        std::size_t nth = 0;
        std::function<void()> action;
    };

    Element* element(ElementRef ref) {
        auto it = elements.find(ref);
        return it == elements.end() ? nullptr : &it->second;
    }
    App* app(std::int32_t pid) {
        auto it = apps.find(pid);
        return it == apps.end() ? nullptr : &it->second;
    }
    ElementRef new_element(Element e) {
        const ElementRef ref = next_element++;
        elements.emplace(ref, std::move(e));
        return ref;
    }
    const Window* window(std::uint32_t number) const {
        for (const auto& w : windows) {
            if (w.number == number) return &w;
        }
        return nullptr;
    }
    // The plain text a paste would insert now, if the pasteboard holds any.
    std::optional<std::string> plain_text() const {
        for (const auto& item : items) {
            for (const auto& [type, data] : item.entries) {
                if (type == kPlainTextType) return data;
            }
        }
        return std::nullopt;
    }

    std::map<std::int32_t, App> apps;
    std::map<std::int32_t, std::int32_t> parents;
    std::optional<std::int32_t> frontmost;
    std::vector<Window> windows;  // front to back
    std::map<ElementRef, Element> elements;
    ElementRef next_element = 1;
    ElementRef system_wide = 0;
    std::int32_t next_pid = 2000;
    std::uint32_t next_window = 100;
    std::set<std::string> files;
    std::map<std::string, std::vector<std::string>> folders;
    bool trusted = true;
    bool may_post = true;
    // Whether the user has answered for accessibility; an untrusted process
    // that was never asked reads as undetermined.
    bool accessibility_answered = true;
    PermissionState input_monitoring = PermissionState::granted;
    std::int32_t microphone = 3;
    std::vector<std::string> prompts;
    std::vector<qn::AudioDevice> input_devices;
    std::optional<std::string> default_input;
    std::vector<qn::AudioDevice> output_devices;
    std::optional<std::string> default_output;
    std::set<std::string> bluetooth_devices;    // uids
    std::vector<std::string> audio_device_ids;  // uids; a device's id is its index + 1
    std::vector<std::pair<qn::AudioRouteSide, std::function<void()>>> route_listeners;
    NoticeState notice;
    OpenerMode opener_mode = OpenerMode::simulated;
    std::vector<qn::OpenOutcome> open_script;
    std::vector<std::string> opened;
    bool secure_input = false;
    std::int64_t change_count = 1;
    std::vector<qn::PasteboardItem> items;
    std::map<std::uint16_t, std::u16string> command_keys;
    bool current_layout = true;
    bool ascii_layout = true;
    std::map<qn::EventRef, Event> events;
    qn::EventRef next_event = 1;
    std::vector<PostedKey> posted;
    std::deque<std::string> calls;
    std::map<std::string, std::size_t, std::less<>> counts;
    std::map<std::string, Fault, std::less<>> faults;
    std::map<std::string, Delay, std::less<>> delays;
    std::vector<Script> scripts;
    shell::App* main_app = nullptr;
    KeyWorld keys;

    // What the displays are: those set through the control, else the shell's.
    const std::vector<SimDisplay>& effective_displays() const {
        return displays ? *displays : system_displays;
    }
    // The main display's top edge in the bottom-left space, which is its height.
    double main_top() const {
        for (const auto& d : effective_displays()) {
            if (d.main) return d.frame.y + d.frame.h;
        }
        return 0;
    }
    std::optional<std::vector<SimDisplay>> displays;
    std::vector<SimDisplay> system_displays;
    std::optional<qn::QnPoint> pointer;  // bottom-left space
    std::uint32_t held_buttons = 0;
    std::vector<std::function<void()>> screen_observers;

    RoomSound room;
    std::vector<std::weak_ptr<MicSession>> mic_sessions;
    struct DisconnectObserver {
        std::string uid;
        std::function<void()> lost;
    };
    std::map<qn::ObserverToken, DisconnectObserver> disconnect_observers;
    qn::ObserverToken next_observer = 1;
    std::size_t buffers_delivered = 0;
    std::vector<std::string> cue_sounds;
    std::vector<CueEvent> cue_events;
};

// The driver parts; each lives in its own file.
std::unique_ptr<qn::SystemDriver> make_system_part(Platform& platform);
std::unique_ptr<qn::AccessibilityDriver> make_accessibility_part(Platform& platform);
std::unique_ptr<qn::PasteboardDriver> make_pasteboard_part(Platform& platform);
std::unique_ptr<qn::KeyboardDriver> make_keyboard_part(Platform& platform);
std::unique_ptr<qn::MainThread> make_main_part(Platform& platform);
std::unique_ptr<qn::OpenerDriver> make_opener_part(Platform& platform);
std::unique_ptr<qn::PermissionDriver> make_permission_part(Platform& platform);
std::unique_ptr<qn::AudioDeviceDriver> make_audio_part(Platform& platform);
std::unique_ptr<qn::KeyMonitorDriver> make_key_monitor_part(Platform& platform);
std::unique_ptr<qn::DisplayDriver> make_display_part(Platform& platform);
std::unique_ptr<qn::AudioRouteDriver> make_audio_route_part(Platform& platform);
std::unique_ptr<qn::CaptureDriver> make_capture_part(Platform& platform);
std::unique_ptr<qn::RecordingFileDriver> make_recording_file_part(Platform& platform);
std::unique_ptr<qn::CueDriver> make_cue_part(Platform& platform);

// The shell's monitors (top-left space) as displays in the bottom-left space:
// ids 1, 2, … in the shell's order, the main one at the origin, or one display
// covering the screen when no monitor is there.
std::vector<SimDisplay> displays_from_monitors(const shell::Monitors& monitors);
// Where a new application window opens, in the top-left space.
qn::QnRect new_window_bounds(const std::vector<SimDisplay>& displays, qn::QnPoint pointer);

}  // namespace quendle::sim
