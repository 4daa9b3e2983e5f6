/*
 * Sizes and places the overlay window in its two forms and keeps a capsule anchor per display in a
 * JSON file. Public window work passes through on_event_loop; layout_now then checks the window
 * and session, finds the work area, computes the rectangles, applies them and stores a record in
 * OVERLAY_LAYOUT. That record tells the next call whether the session is the same, which display
 * it belongs to and how tall the panel was.
 */
#include "macos/overlay/overlay_layout.h"

#include <cmath>
#include <limits>

#include "dictation_state/result_commands.h"
#include "macos/overlay/board_placement.h"
#include "macos/overlay/overlay_geometry.h"
#include "macos/session/recording_target.h"

namespace quendle::macos {
namespace {

using overlay_geometry::kPanelWidth;

constexpr double kBoardWidth = 560;
constexpr double kBoardHeight = 220;
constexpr double kInitialCapsuleWidth = 220;

// Runs window work where it belongs: at once on the event-loop thread,
// posted (never waited for) from anywhere else.
void on_event_loop(shell::App& app, std::function<void()> work) {
    if (app.on_main_thread()) {
        work();
    } else {
        app.post_to_main(std::move(work));
    }
}

// A display id carried as a double, as an unsigned 32-bit number in decimal.
std::string display_key(double id) {
    std::uint32_t n = 0;
    // The test is false for NaN, zero and negative ids, which all give "0". The upper limit is
    // tested before the cast because converting a double outside the integer's range is undefined.
    if (id > 0) {
        n = id >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())
                ? std::numeric_limits<std::uint32_t>::max()
                : static_cast<std::uint32_t>(id);
    }
    return std::to_string(n);
}

// The capsule's top-left proposal: from the window while the same session
// is shown, else from the anchor saved for the display.
std::optional<Point> derive_anchor(shell::App& app,
                                   const std::optional<OverlayLayoutRecord>& stored,
                                   const std::string& session_id, const WorkArea& area,
                                   double capsule_width) {
    if (stored && stored->session_id == session_id) {
        const shell::WindowState window = app.window_state(shell::kOverlayLabel);
        if (window.exists) {
            // Reverses the layout's arithmetic: a capsule 220 wide starts 70 points into the
            // 360-point panel, and with a panel height of 84 its top lies 12 points below the
            // window's. The stored height is used because the window still has the size of the
            // last layout.
            return Point{window.x + (kPanelWidth - capsule_width) / 2,
                         window.y + stored->panel_height - 72};
        }
    }
    const CapsuleAnchors anchors = read_capsule_anchors();
    auto it = anchors.find(display_key(area.id));
    if (it == anchors.end() || !std::isfinite(it->second[0]) || !std::isfinite(it->second[1]))
        return std::nullopt;
    // The file holds the capsule's centre, so the left edge follows from the present width: a
    // saved 720 with a width of 220 gives 610.
    return Point{it->second[0] - capsule_width / 2, it->second[1]};
}

void layout_now(shell::App& app, const std::string& session_id, bool initial, double capsule_width,
                double notice_height, double notice_width) {
    if (!app.window_exists(shell::kOverlayLabel)) return;
    // Only the session the capsule shows is laid out, so a late request of
    // an older session changes nothing.
    const auto snapshot = dictation_state::get_capsule_dictation_state();
    if (!snapshot || std::to_string(snapshot->session_id) != session_id) return;

    // Held until the function returns, so the session check, the saving of the old anchor and the
    // new record form one step. persist_capsule_anchor is handed the record and does not lock it
    // itself.
    auto layout = OVERLAY_LAYOUT().lock();
    const bool same_session = *layout && (*layout)->session_id == session_id;
    if (initial && same_session) return;

    std::int32_t pid = 0;
    std::uint32_t window = 0;
    // Both numbers stay 0 unless a target was captured without error. They are copied out so the
    // native calls below run after this access has ended.
    NATIVE_RECORDING_TARGET().with([&](const std::optional<CapturedTarget>& target) {
        if (target && target->ok()) {
            pid = target->value().pid;
            window = target->value().window;
        }
    });
    WorkArea area{};
    qn_overlay_work_area(pid, window, &area);
    // A session's capsule stays on the display where it first appeared.
    if (same_session) (void)qn_overlay_screen_work_area(&area, (*layout)->work_area.id);
    // Must come before the window is moved, because the anchor is computed from the window's
    // current position. It also precedes derive_anchor, which for a new session reads the file
    // this writes.
    if (*layout && !same_session) persist_capsule_anchor(app, **layout);

    const auto anchor = derive_anchor(app, *layout, session_id, area, capsule_width);
    const auto placed = overlay_geometry::compute_overlay_layout(
        {anchor, Rect{area.x, area.y, area.w, area.h}, capsule_width, notice_height});
    (void)app.set_window_size(shell::kOverlayLabel, placed.panel.w, placed.panel.h);
    (void)app.set_window_position(shell::kOverlayLabel, placed.panel.x, placed.panel.y);
    if (const shell::NativeWindow handle = app.native_window(shell::kOverlayLabel))
        qn_overlay_configure(handle, 1, capsule_width, notice_height, notice_width);
    *layout = OverlayLayoutRecord{session_id, placed.panel.h, capsule_width, area};
}

}  // namespace

Guarded<std::optional<OverlayLayoutRecord>>& OVERLAY_LAYOUT() {
    // Allocated once and never deleted, so the reference stays valid even while static objects are
    // being destroyed at exit.
    static auto* layout = new Guarded<std::optional<OverlayLayoutRecord>>();
    return *layout;
}

void layout_native_overlay(shell::App& app, std::string session_id, bool initial,
                           double capsule_width, double notice_height, double notice_width) {
    // The work may run after this call has returned, so it owns the session id and copies the
    // numbers. The app is held by reference and must outlive posted work.
    on_event_loop(app, [&app, session_id = std::move(session_id), initial, capsule_width,
                        notice_height, notice_width] {
        layout_now(app, session_id, initial, capsule_width, notice_height, notice_width);
    });
}

void legacy_overlay(shell::App& app) {
    on_event_loop(app, [&app] {
        if (!app.window_exists(shell::kOverlayLabel)) return;
        // Without a record the next layout counts as a first one, even for the same session, and
        // the board's own position cannot be saved as a capsule anchor.
        OVERLAY_LAYOUT().with([](std::optional<OverlayLayoutRecord>& layout) { layout.reset(); });
        (void)app.set_window_size(shell::kOverlayLabel, kBoardWidth, kBoardHeight);
        if (const shell::NativeWindow handle = app.native_window(shell::kOverlayLabel))
            qn_overlay_configure(handle, 0, kInitialCapsuleWidth, 0, 0);
    });
}

void save_native_overlay_anchor(shell::App& app) {
    on_event_loop(app, [&app] {
        auto layout = OVERLAY_LAYOUT().lock();
        if (*layout && app.window_exists(shell::kOverlayLabel))
            persist_capsule_anchor(app, **layout);
    });
}

void persist_capsule_anchor(shell::App& app, const OverlayLayoutRecord& layout) {
    const shell::WindowState window = app.window_state(shell::kOverlayLabel);
    if (!window.exists) return;
    // The panel is 360 wide with the capsule centred in it: its centre x,
    // and the capsule's top y.
    const std::array<double, 2> anchor{window.x + kPanelWidth / 2,
                                       window.y + layout.panel_height - 72};
    if (!std::isfinite(anchor[0]) || !std::isfinite(anchor[1])) return;
    // The whole map is read, one entry replaced and everything written back, so the anchors of
    // other displays survive.
    CapsuleAnchors anchors = read_capsule_anchors();
    anchors[display_key(layout.work_area.id)] = anchor;
    auto path = overlay_file(kCapsuleAnchorsFile);
    auto temporary = overlay_file(kCapsuleAnchorsTemporary);
    if (!path || !temporary) return;
    Json out = Json::object();
    for (const auto& [key, value] : anchors) out[key] = Json{value[0], value[1]};
    (void)replace_overlay_file(*path, *temporary, dump_json(out));
}

CapsuleAnchors read_capsule_anchors() {
    auto path = overlay_file(kCapsuleAnchorsFile);
    if (!path) return {};
    auto text = read_overlay_file(*path);
    if (!text) return {};
    auto parsed = parse_json_strict(*text);
    if (!parsed || !parsed.value().is_object()) return {};
    CapsuleAnchors anchors;
    for (const auto& [key, value] : parsed.value().items()) {
        // One malformed entry empties the whole result, including entries already read.
        if (!value.is_array() || value.size() != 2 || !value[0].is_number() ||
            !value[1].is_number())
            return {};
        anchors[key] = {value[0].get<double>(), value[1].get<double>()};
    }
    return anchors;
}

}  // namespace quendle::macos
