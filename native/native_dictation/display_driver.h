#pragma once
// The system services the display and overlay logic runs over: AppKit's
// screen list, pointer and windows (bottom-left space), Core Graphics'
// display and window lists and event location (top-left space), the screen
// change notification and the main run loop's timers. The logic above it
// converts between the spaces; a driver never does.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/time.h"

namespace quendle::qn {

struct QnRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

struct QnPoint {
    double x = 0;
    double y = 0;
};

// One NSScreen.
struct AppKitScreen {
    QnRect frame;          // bottom-left space
    QnRect visible_frame;  // bottom-left space
    // The device description's "NSScreenNumber"; none when it is missing.
    std::optional<std::uint32_t> number;
    double backing_scale = 1;
};

// One entry of the Core Graphics window list.
struct WindowListEntry {
    std::int32_t owner_pid = 0;
    std::uint32_t number = 0;
    std::optional<QnRect> bounds;  // top-left space; none when unreadable
};

// The AppKit pointer location (bottom-left space) and the pressed mouse buttons.
struct PointerReading {
    QnPoint location;
    std::uint32_t buttons = 0;
};

// The opaque handle of a shell window, held weakly: one whose window is gone
// reads as none.
using WindowHandle = std::uint64_t;

// The overlay window as the pointer check sees it.
struct WindowPointer {
    bool visible = false;
    double content_width = 0;
    QnPoint location;  // the AppKit pointer in the window's space: origin bottom-left, y up
    std::uint32_t buttons = 0;
};

class DisplayDriver {
  public:
    virtual ~DisplayDriver() = default;
    virtual bool on_event_loop_thread() = 0;

    // AppKit, event-loop thread.
    virtual std::vector<AppKitScreen> screens() = 0;  // the main screen first
    virtual std::optional<PointerReading> pointer() = 0;
    // Runs `changed` on the event-loop thread after every display-configuration change.
    virtual void observe_screen_changes(std::function<void()> changed) = 0;
    // Runs `tick` every `interval` on the event-loop thread for the rest of the process.
    virtual void add_repeating_timer(Millis interval, std::function<void()> tick) = 0;
    virtual std::optional<WindowPointer> window_pointer(WindowHandle handle) = 0;
    virtual void set_ignores_mouse_events(WindowHandle handle, bool ignore) = 0;
    virtual void set_hides_on_deactivate(WindowHandle handle, bool hides) = 0;

    // Core Graphics, any thread.
    // The active displays in the system's order, at most `max`; none on failure.
    virtual std::optional<std::vector<std::uint32_t>> active_displays(std::size_t max) = 0;
    virtual std::uint32_t main_display() = 0;
    virtual QnRect display_bounds(std::uint32_t display) = 0;
    // The location of a fresh event with no source; none when none can be made.
    virtual std::optional<QnPoint> event_location() = 0;
    // Every window, on and off screen, front to back.
    virtual std::vector<WindowListEntry> window_list() = 0;
    // The list for one window: empty when it is not found.
    virtual std::vector<WindowListEntry> window_list_for(std::uint32_t number) = 0;
};

// The platform's driver; each platform build defines this once.
DisplayDriver& platform_display_driver();

}  // namespace quendle::qn
