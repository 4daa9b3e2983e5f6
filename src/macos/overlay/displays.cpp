/*
 * Turns native screen, pointer and window queries into the plain value types that placement works
 * with. The native functions fill numbers through pointers, and a zero result becomes an empty
 * optional or a fixed default; the window size comes from the shell instead.
 */
#include "macos/overlay/displays.h"

#include <algorithm>
#include <array>

#include "macos/session/recording_target.h"
#include "quendle/native/qn_displays.h"

namespace quendle::macos {

// Must not exceed the capacity of ScreenList, also 16, because screens() pushes up to this many
// entries into one.
inline constexpr std::size_t kScreenBuffer = 16;

void start_screen_monitoring() {
    qn_screens_start_monitoring();
}

ScreenList screens() {
    // Only the records qn_screens writes are read, and never more than the
    // buffer holds, so the buffer needs no defaults first.
    std::array<QnScreen, kScreenBuffer> buffer;
    const std::size_t n = std::min(qn_screens(buffer.data(), kScreenBuffer), kScreenBuffer);
    ScreenList out;
    for (std::size_t i = 0; i < n; ++i) {
        const QnScreen& s = buffer[i];
        out.push_back(
            Screen{Rect{s.x, s.y, s.w, s.h}, Rect{s.area_x, s.area_y, s.area_w, s.area_h}, s.id});
    }
    return out;
}

std::optional<Point> mouse_location() {
    Point p;
    if (!qn_mouse_location(&p.x, &p.y)) return std::nullopt;
    return p;
}

std::optional<Rect> target_window_rect() {
    Rect r;
    if (!qn_window_bounds(BOARD_TARGET_WINDOW().load(), &r.x, &r.y, &r.w, &r.h))
        return std::nullopt;
    return r;
}

bool overlay_hovered() {
    return qn_overlay_is_hovered() != 0;
}

double primary_scale_factor() {
    double scale = 1;
    // The literal is returned on failure, so nothing a failed call may have left in scale gets
    // out.
    if (!qn_primary_scale_factor(&scale)) return 1;
    return scale;
}

Point logical_size(shell::App& app, const std::string& label) {
    const shell::WindowState state = app.window_state(label);
    if (!state.exists) return Point{};
    return Point{state.width, state.height};
}

}  // namespace quendle::macos
