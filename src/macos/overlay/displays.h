#pragma once
// The displays, the pointer and the target window as placement sees them:
// thin wrappers over the flat display functions, in points, top-left space.

#include <boost/container/static_vector.hpp>
#include <optional>
#include <string>

#include "macos/overlay/geometry.h"
#include "shell/shell.h"

namespace quendle::macos {

// Set-up: the display cache, kept current from now on.
void start_screen_monitoring();
// At most 16 displays in the system's order (main first); off the event-loop
// thread the cached copy. A fixed buffer: reading the list allocates nothing.
using ScreenList = boost::container::static_vector<Screen, 16>;
ScreenList screens();
std::optional<Point> mouse_location();
// The bounds of the window BOARD_TARGET_WINDOW names; none for 0 or a window
// that is gone.
std::optional<Rect> target_window_rect();
bool overlay_hovered();
// The primary display's scale factor; 1.0 without one.
double primary_scale_factor();
// The window's outer size in points; 0 × 0 when it is gone.
Point logical_size(shell::App& app, const std::string& label);

}  // namespace quendle::macos
