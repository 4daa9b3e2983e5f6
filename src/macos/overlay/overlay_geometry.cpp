#include "macos/overlay/overlay_geometry.h"

namespace quendle::macos::overlay_geometry {

OverlayLayout compute_overlay_layout(const OverlayLayoutRequest& request) {
    const Rect& area = request.area;
    const double width = request.capsule_width;
    // The capsule's bottom sits 12 points above the panel's; a notice takes
    // the panel above the capsule with an 8-point gap.
    const double panel_height = request.notice_height <= 0 ? 84 : 84 + request.notice_height + 8;
    const double left = area.x + (area.w - width) / 2;
    const double top = area.y + 0.75 * area.h - kCapsuleHeight / 2;
    return OverlayLayout{
        Rect{left, top, width, kCapsuleHeight},
        Rect{left - (kPanelWidth - width) / 2, top - (panel_height - 72), kPanelWidth,
             panel_height},
    };
}

}  // namespace quendle::macos::overlay_geometry
