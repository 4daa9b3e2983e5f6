#pragma once
// The overlay window's pointer handling behind qn_overlay_configure: in the
// capsule form the window lets clicks through except over the capsule and
// its notice, checked by a 16 ms timer on the event-loop thread; in the
// board form it takes every click. The flat functions use one process-wide
// instance; tests build their own.

#include <atomic>
#include <memory>
#include <optional>

#include "native_dictation/qn_displays.h"

namespace quendle::qn {

inline constexpr Millis kPointerInterval{16};

class OverlayPointer {
  public:
    explicit OverlayPointer(DriverSource driver = platform_display_driver);

    // Event-loop thread.
    void configure(WindowHandle window, bool compact, double capsule_width, double notice_height,
                   double notice_width);
    // One timer tick; event-loop thread.
    void tick();
    // Any thread.
    bool hovered() const { return state_->hovered.load(); }

  private:
    struct State {
        WindowHandle window = 0;  // weak: the driver finds nothing once it is gone
        bool compact = false;
        double capsule_width = 220;
        double notice_height = 0;
        double notice_width = 0;
        bool timer = false;
        // What the window was last told, so a tick that changes nothing
        // costs no window call.
        std::optional<bool> ignoring;
        std::atomic<bool> hovered{false};
        DriverSource driver;
    };
    static void tick(State& s);
    static void set_ignoring(State& s, bool ignore);

    // Shared with the timer, which outlives a test's instance.
    std::shared_ptr<State> state_;
};

// The process's instance, created once and never destroyed.
OverlayPointer& process_overlay_pointer();

}  // namespace quendle::qn
