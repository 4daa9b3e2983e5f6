#pragma once
// The board positions remembered per display, newest first, and the
// migration of the older single-position text. The JSON form is the content
// of "dictation-board-positions.json"; reading and writing the file belongs
// to the board placement.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macos/overlay/geometry.h"

namespace quendle::macos {

// One remembered board position: the offset of the board's top-left corner
// from the top-left corner of the display's usable area at that time.
struct SavedDisplay {
    std::uint32_t id = 0;
    Rect area;
    double dx = 0;
    double dy = 0;
    bool operator==(const SavedDisplay&) const = default;
};

struct SavedPositions {
    static constexpr std::size_t kMaxDisplays = 8;
    std::vector<SavedDisplay> displays;  // newest first

    // By the screen's id, else by an exactly equal usable area (a display
    // that came back under a new number), else none.
    std::optional<Point> offset_for(const Screen& screen) const;
    // Replaces the screen's entry and puts it in front, keeping the newest
    // eight. A position or offset that is not finite is not recorded: false,
    // and nothing changes.
    bool record(const Screen& screen, double x, double y);

    // {"displays":[{"id","area","dx","dy"},...]}; to_text writes it compactly.
    Json to_json() const;
    std::string to_text() const;
    // Every key required, other keys ignored, a record also accepted as an
    // array of its values in key order, "id" a whole number of 32 bits. Any
    // error makes the whole document unreadable.
    static std::optional<SavedPositions> from_text(std::string_view text);

    bool operator==(const SavedPositions&) const = default;
};

// The board's top-left corner on `screen`: the saved offset clamped into the
// area, or the default position.
Point place(const Screen& screen, const SavedPositions& saved, double w, double h);

// The older file's "x,y" in physical pixels, divided by the primary display's
// scale factor and recorded for the first display whose usable area holds
// the point; none when any of that fails.
std::optional<SavedPositions> migrate_legacy(std::string_view text, std::span<const Screen> screens,
                                             double scale_factor);

}  // namespace quendle::macos
