/*
 * Picks a display and computes a top-left corner within its usable area. choose_screen tries the
 * target's centre and then the pointer through screen_at, and default_position ends in clamp_into,
 * so its result obeys the same bounds as a proposed corner.
 */
#include "macos/overlay/geometry.h"

#include <algorithm>

namespace quendle::macos {
namespace {

// A NaN proposal lands on the lower bound: std::min keeps its first argument
// and std::max then prefers the bound.
double clamp_edge(double value, double low, double high) {
    return std::max(low, std::min(value, high));
}

}  // namespace

Json Rect::to_json() const {
    return Json{{"x", x}, {"y", y}, {"w", w}, {"h", h}};
}

std::optional<std::size_t> screen_at(std::span<const Screen> screens, Point point) {
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (screens[i].frame.contains(point)) return i;
    }
    return std::nullopt;
}

std::size_t choose_screen(std::span<const Screen> screens, const std::optional<Rect>& target,
                          const std::optional<Point>& pointer) {
    if (target) {
        if (auto found = screen_at(screens, target->center())) return *found;
    }
    if (pointer) {
        if (auto found = screen_at(screens, *pointer)) return *found;
    }
    return 0;
}

Point clamp_into(const Rect& area, double w, double h, double x, double y) {
    // The far bound never falls below the near one: with area.x 100, area.w 500 and w 560, the sum
    // is 40 and is raised to 100.
    const double right = std::max(area.x, area.x + area.w - w);
    const double bottom = std::max(area.y, area.y + area.h - h);
    return {clamp_edge(x, area.x, right), clamp_edge(y, area.y, bottom)};
}

Point default_position(const Rect& area, double w, double h) {
    return clamp_into(area, w, h, area.x + (area.w - w) / 2, area.y + 0.26 * area.h - h / 2);
}

}  // namespace quendle::macos
