#pragma once
// The native capsule's panel: a 360-point-wide transparent window holding the
// 60-point capsule near its bottom and, above it, an optional notice.

#include <optional>

#include "macos/overlay/geometry.h"

namespace quendle::macos::overlay_geometry {

inline constexpr double kPanelWidth = 360;
inline constexpr double kCapsuleHeight = 60;

struct OverlayLayoutRequest {
    std::optional<Point> anchor;  // a proposed capsule top-left; not applied
    Rect area;                    // the usable area of the capsule's display
    double capsule_width = 220;
    double notice_height = 0;  // 0 when no notice is shown
};

struct OverlayLayout {
    Rect capsule;
    Rect panel;
};

// The capsule centred in the area with its vertical centre at 75 % of the
// area's height, and the panel around it; never clamped.
OverlayLayout compute_overlay_layout(const OverlayLayoutRequest& request);

}  // namespace quendle::macos::overlay_geometry
