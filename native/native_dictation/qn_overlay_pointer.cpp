/*
 * Switches the overlay window between taking clicks and letting them through. configure() stores
 * the window and its shape, and in the compact form starts one repeating timer. Each tick tests
 * the pointer against the rounded shapes, publishes the hover state through an atomic for other
 * threads, and passes the opposite to set_ignoring(), which calls the driver only on a change.
 */
#include "native_dictation/qn_overlay_pointer.h"

#include <algorithm>

namespace quendle::qn {

OverlayPointer::OverlayPointer(DriverSource driver) : state_(std::make_shared<State>()) {
    state_->driver = std::move(driver);
}

void OverlayPointer::configure(WindowHandle window, bool compact, double capsule_width,
                               double notice_height, double notice_width) {
    State& s = *state_;
    DisplayDriver& driver = s.driver();
    // A different window has not been told anything yet, so the remembered setting must go, or
    // set_ignoring() could skip the call it needs.
    if (window != s.window) s.ignoring.reset();
    s.window = window;
    s.compact = compact;
    s.capsule_width = capsule_width;
    s.notice_height = notice_height;
    s.notice_width = notice_width;
    driver.set_hides_on_deactivate(window, false);
    if (compact) {
        // The flag keeps reconfiguring from adding a second timer. The timer stays on in the board
        // form, where tick() returns at once, and its weak pointer makes it do nothing once the
        // state is gone.
        if (!s.timer) {
            s.timer = true;
            driver.add_repeating_timer(kPointerInterval, [weak = std::weak_ptr<State>(state_)] {
                if (auto alive = weak.lock()) tick(*alive);
            });
        }
        return;
    }
    s.hovered.store(false);
    // Forgetting the last setting forces the next line to reach the driver even if the window was
    // already taking clicks.
    s.ignoring.reset();
    set_ignoring(s, false);
}

void OverlayPointer::tick() {
    tick(*state_);
}

void OverlayPointer::tick(State& s) {
    if (!s.compact || !s.window) return;
    DisplayDriver& driver = s.driver();
    auto window = driver.window_pointer(s.window);
    if (!window || !window->visible) return;
    const bool hovered =
        qn_overlay_hit_shape(window->content_width, s.capsule_width, s.notice_height,
                             s.notice_width, window->location.x, window->location.y) != 0;
    s.hovered.store(hovered);
    // A drag or click that started on the capsule keeps the window's clicks
    // until the button goes up.
    if (window->buttons == 0) set_ignoring(s, !hovered);
}

void OverlayPointer::set_ignoring(State& s, bool ignore) {
    // An empty optional equals neither true nor false, so the first call after a reset goes
    // through.
    if (s.ignoring == ignore) return;
    s.ignoring = ignore;
    s.driver().set_ignores_mouse_events(s.window, ignore);
}

OverlayPointer& process_overlay_pointer() {
    static auto* pointer = new OverlayPointer();
    return *pointer;
}

}  // namespace quendle::qn

extern "C" {

void qn_overlay_configure(uint64_t window, int32_t compact, double capsule_width,
                          double notice_height, double notice_width) {
    quendle::qn::process_overlay_pointer().configure(window, compact != 0, capsule_width,
                                                     notice_height, notice_width);
}

int32_t qn_rounded_hit(double x, double y, double w, double h, double radius, double px,
                       double py) {
    if (!(x <= px && px < x + w && y <= py && py < y + h)) return 0;
    // Clamps the point to the rectangle shrunk by the radius, then measures the distance to it.
    // For a 220 by 60 box at the origin with radius 30, point (10, 5) clamps to (30, 30): 400 +
    // 625 exceeds 900, a miss in the corner.
    const double cx = std::max(x + radius, std::min(px, x + w - radius));
    const double cy = std::max(y + radius, std::min(py, y + h - radius));
    return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= radius * radius ? 1 : 0;
}

int32_t qn_overlay_hit_shape(double window_width, double capsule_width, double notice_height,
                             double notice_width, double x, double y) {
    if (notice_height > 0 && qn_rounded_hit((window_width - notice_width) / 2, 80, notice_width,
                                            notice_height, 12, x, y)) {
        return 1;
    }
    // The capsule is centred: a 400 wide window and a 220 wide capsule put its left edge at 90. It
    // spans y 12 to 72, clear of the notice, which starts at 80.
    return qn_rounded_hit((window_width - capsule_width) / 2, 12, capsule_width, 60, 30, x, y);
}

int32_t qn_overlay_is_hovered(void) {
    return quendle::qn::process_overlay_pointer().hovered() ? 1 : 0;
}

}  // extern "C"
