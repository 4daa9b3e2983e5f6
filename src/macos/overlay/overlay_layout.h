#pragma once
// The overlay window's two forms: the capsule panel, sized and placed on the
// display of the application that will receive the text, and the 560 × 220
// dictation board. The last capsule layout is remembered in OVERLAY_LAYOUT,
// and each display's capsule anchor in "native-capsule-anchors.json".
//
// All window work runs on the event-loop thread: called there, the layout,
// the switch to the board and the anchor saving run at once; called
// elsewhere, they are posted and not waited for. OVERLAY_LAYOUT is taken on
// that thread only, and before NATIVE_RECORDING_TARGET.

#include <array>
#include <map>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "quendle/native/qn_displays.h"
#include "shell/shell.h"

namespace quendle::macos {

inline constexpr char kCapsuleAnchorsFile[] = "native-capsule-anchors.json";
inline constexpr char kCapsuleAnchorsTemporary[] = "native-capsule-anchors.tmp";

struct OverlayLayoutRecord {
    std::string session_id;  // the dictation's session number in decimal
    double panel_height = 0;
    double capsule_width = 0;
    WorkArea work_area{};
};

Guarded<std::optional<OverlayLayoutRecord>>& OVERLAY_LAYOUT();

// Lays the capsule out for the session the capsule shows; the first layout
// of a session happens once (`initial`), the page's measured sizes always
// re-lay it out.
void layout_native_overlay(shell::App& app, std::string session_id, bool initial,
                           double capsule_width, double notice_height, double notice_width);
// Switches to the board form: 560 × 220, every click taken, no layout kept.
void legacy_overlay(shell::App& app);
// Persists the current layout's anchor; the layout stays.
void save_native_overlay_anchor(shell::App& app);

// Display id in decimal → [capsule centre x, capsule top y].
using CapsuleAnchors = std::map<std::string, std::array<double, 2>>;
// Writes the layout's anchor, from the overlay window's current position.
void persist_capsule_anchor(shell::App& app, const OverlayLayoutRecord& layout);
// Empty when the directory, the file or its JSON cannot be read.
CapsuleAnchors read_capsule_anchors();

}  // namespace quendle::macos
