/*
 * Keeps the board's offsets per display in a newest-first list, converts that list to and from
 * JSON, and turns an entry back into a corner on a screen. Parsing descends from document to
 * display to rectangle through record_fields, and a failure at any level travels up as an empty
 * optional. place adds the offset found by offset_for to the area's present origin, while
 * migrate_legacy builds a one-entry list through record.
 */
#include "macos/overlay/saved_positions.h"

#include <cmath>
#include <initializer_list>
#include <limits>

#include "common/encoding.h"
#include "common/unicode.h"

namespace quendle::macos {
namespace {

// The fields of a record given as an object (every key required) or as an
// array of exactly its values in key order.
std::optional<std::vector<const Json*>> record_fields(const Json& value,
                                                      std::initializer_list<const char*> keys) {
    // Both forms give the fields in key order, so callers index by position. The pointers refer
    // into value, which must outlive them.
    std::vector<const Json*> fields;
    if (value.is_object()) {
        for (const char* key : keys) {
            auto it = value.find(key);
            if (it == value.end()) return std::nullopt;
            fields.push_back(&*it);
        }
        return fields;
    }
    if (value.is_array() && value.size() == keys.size()) {
        for (const auto& item : value) fields.push_back(&item);
        return fields;
    }
    return std::nullopt;
}

// A number too large for a double reads as unreadable, not as infinity.
std::optional<double> finite_number(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<Rect> rect_from(const Json& value) {
    auto fields = record_fields(value, {"x", "y", "w", "h"});
    if (!fields) return std::nullopt;
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
        auto d = finite_number(*(*fields)[i]);
        if (!d) return std::nullopt;
        v[i] = *d;
    }
    return Rect{v[0], v[1], v[2], v[3]};
}

std::optional<SavedDisplay> display_from(const Json& value) {
    auto fields = record_fields(value, {"id", "area", "dx", "dy"});
    if (!fields) return std::nullopt;
    auto id = json_exact_u64(*(*fields)[0]);
    auto area = rect_from(*(*fields)[1]);
    auto dx = finite_number(*(*fields)[2]);
    auto dy = finite_number(*(*fields)[3]);
    // The range is tested before the cast, which would otherwise wrap 4294967296 to 0 and give the
    // entry another display's id.
    if (!id || *id > std::numeric_limits<std::uint32_t>::max() || !area || !dx || !dy)
        return std::nullopt;
    return SavedDisplay{static_cast<std::uint32_t>(*id), *area, *dx, *dy};
}

}  // namespace

std::optional<Point> SavedPositions::offset_for(const Screen& screen) const {
    // Two passes, so an id match anywhere in the list wins over an equal area nearer the front.
    // Within each pass the newest entry wins.
    for (const auto& d : displays) {
        if (d.id == screen.id) return Point{d.dx, d.dy};
    }
    for (const auto& d : displays) {
        if (d.area == screen.area) return Point{d.dx, d.dy};
    }
    return std::nullopt;
}

bool SavedPositions::record(const Screen& screen, double x, double y) {
    const double dx = x - screen.area.x;
    const double dy = y - screen.area.y;
    // The differences are tested rather than the inputs: a non-finite input always makes one
    // non-finite, and two huge finite values can overflow.
    if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
    std::erase_if(displays, [&](const SavedDisplay& d) { return d.id == screen.id; });
    displays.insert(displays.begin(), SavedDisplay{screen.id, screen.area, dx, dy});
    // Cuts from the back, where the oldest entries are. from_text sets no limit, so a longer list
    // read from text is shortened here.
    if (displays.size() > kMaxDisplays) displays.resize(kMaxDisplays);
    return true;
}

Json SavedPositions::to_json() const {
    Json list = Json::array();
    for (const auto& d : displays) {
        list.push_back(Json{{"id", d.id}, {"area", d.area.to_json()}, {"dx", d.dx}, {"dy", d.dy}});
    }
    return Json{{"displays", std::move(list)}};
}

std::string SavedPositions::to_text() const {
    return dump_json(to_json());
}

std::optional<SavedPositions> SavedPositions::from_text(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) return std::nullopt;
    auto fields = record_fields(parsed.value(), {"displays"});
    if (!fields || !(*fields)[0]->is_array()) return std::nullopt;
    SavedPositions out;
    for (const auto& item : *(*fields)[0]) {
        auto display = display_from(item);
        if (!display) return std::nullopt;
        out.displays.push_back(*display);
    }
    return out;
}

Point place(const Screen& screen, const SavedPositions& saved, double w, double h) {
    if (auto offset = saved.offset_for(screen)) {
        // Adding the offset to the present origin lets the board follow a display that moved: an
        // offset of 100, 50 on an area now starting at 1440, 25 gives 1540, 75 before clamping.
        return clamp_into(screen.area, w, h, screen.area.x + offset->x, screen.area.y + offset->y);
    }
    return default_position(screen.area, w, h);
}

std::optional<SavedPositions> migrate_legacy(std::string_view text, std::span<const Screen> screens,
                                             double scale_factor) {
    const std::string whole = trim_unicode_whitespace(text);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Stops after two pieces, so text behind a second comma is dropped: "120,80,5" gives "120" and
    // "80". Without a comma there is one piece and the migration ends.
    while (pieces.size() < 2) {
        const std::size_t comma = whole.find(',', start);
        pieces.push_back(whole.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (pieces.size() < 2) return std::nullopt;
    auto x = parse_decimal(trim_unicode_whitespace(pieces[0]));
    auto y = parse_decimal(trim_unicode_whitespace(pieces[1]));
    if (!x || !y) return std::nullopt;
    if (!std::isfinite(scale_factor) || scale_factor <= 0) return std::nullopt;
    // With a scale of 2, "300,200" becomes 150, 100; on an area starting at 0, 25 record then
    // stores the offset 150, 75.
    const Point point{*x / scale_factor, *y / scale_factor};
    for (const auto& screen : screens) {
        if (!screen.area.contains(point)) continue;
        SavedPositions migrated;
        if (!migrated.record(screen, point.x, point.y)) return std::nullopt;
        return migrated;
    }
    return std::nullopt;
}

}  // namespace quendle::macos
