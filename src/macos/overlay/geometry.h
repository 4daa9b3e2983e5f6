#pragma once
// Where the dictation board goes: which display, where on it, clamped into
// its usable area. Pure functions over plain values, safe on any thread.
//
// Every coordinate is in points, in global space with the origin at the
// primary display's top-left corner and y growing downward.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/json.h"

namespace quendle::macos {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;  // left
    double y = 0;  // top
    double w = 0;
    double h = 0;

    Point center() const { return {x + w / 2, y + h / 2}; }
    // Left and top edges belong to the rectangle, right and bottom edges do
    // not; a NaN coordinate is never inside.
    bool contains(Point p) const { return x <= p.x && p.x < x + w && y <= p.y && p.y < y + h; }
    // Exact equality of all four fields.
    bool operator==(const Rect&) const = default;

    // {"x","y","w","h"}.
    Json to_json() const;
};

// One display as placement sees it.
struct Screen {
    Rect frame;  // the whole display
    Rect area;   // without the menu bar and the Dock
    std::uint32_t id = 0;
    bool operator==(const Screen&) const = default;
};

// The first screen whose frame contains the point.
std::optional<std::size_t> screen_at(std::span<const Screen> screens, Point point);

// The target window's display, else the pointer's, else the first one. The
// caller guarantees a non-empty list. Frames decide, so a point over the
// menu bar or the Dock still belongs to its display.
std::size_t choose_screen(std::span<const Screen> screens, const std::optional<Rect>& target,
                          const std::optional<Point>& pointer);

// The board's top-left corner pulled into the area; a board larger than the
// area sticks to its left or top edge.
Point clamp_into(const Rect& area, double w, double h, double x, double y);

// Centred horizontally, its vertical centre at 26 % of the area's height.
Point default_position(const Rect& area, double w, double h);

}  // namespace quendle::macos
