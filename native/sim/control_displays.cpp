// The control verbs for the simulated displays and pointer.
#include <cmath>
#include <limits>
#include <set>

#include "sim/control.h"
#include "sim/platform.h"

namespace quendle::sim {
namespace {

// Upper bound for one list; displays_from tests it before it parses a single display.
constexpr std::size_t kMaxDisplays = 64;

Json rect_json(const qn::QnRect& r) {
    return Json{
        {"x", points(r.x)}, {"y", points(r.y)}, {"width", points(r.w)}, {"height", points(r.h)}};
}

Json displays_json(const std::vector<SimDisplay>& displays) {
    Json out = Json::array();
    for (const auto& d : displays) {
        out.push_back(Json{{"id", d.id},
                           {"main", d.main},
                           {"frame", rect_json(d.frame)},
                           {"visibleFrame", rect_json(d.visible_frame)},
                           {"scale", points(d.scale)}});
    }
    return out;
}

// Refuses an object whose keys are not exactly `keys`.
Result<void, std::string> exact_keys(const Json& object, std::initializer_list<const char*> keys,
                                     const std::string& where) {
    // Missing keys are looked for first and in the order of `keys`, so an object that both lacks a
    // key and has a stray one is refused for the missing key. Only the two passes together make
    // the match exact: the first alone would let extra keys through.
    for (const char* key : keys) {
        if (!object.contains(key)) return make_err(where + "missing key \"" + key + "\"");
    }
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (const char* k : keys) known = known || key == k;
        if (!known) return make_err(where + "unknown key \"" + key + "\"");
    }
    return {};
}

// The type is tested before the value is read as a double, so text, null or a boolean ends in the
// error message. `where` is the finished prefix of that message, such as "display 2: ".
Result<double, std::string> finite(const Json& value, const std::string& where,
                                   const std::string& key) {
    if (!value.is_number() || !std::isfinite(value.get<double>()))
        return make_err(where + "\"" + key + "\" must be a finite number");
    return value.get<double>();
}

// exact_keys has to pass before the loop, which looks up all four keys without asking whether they
// exist. An error inside the rectangle names its path, as in "display 0: "frame.width" must be a
// finite number".
Result<qn::QnRect, std::string> rect_from(const Json& value, const std::string& where,
                                          const std::string& name) {
    if (!value.is_object()) return make_err(where + "\"" + name + "\" must be a JSON object");
    if (auto keys = exact_keys(value, {"x", "y", "width", "height"}, where + name + ": "); !keys)
        return make_err(keys.error());
    double v[4];
    const char* keys[] = {"x", "y", "width", "height"};
    for (std::size_t i = 0; i < 4; ++i) {
        auto number = finite(value[keys[i]], where, name + "." + keys[i]);
        if (!number) return make_err(number.error());
        v[i] = number.value();
    }
    // The order of `keys` fixes the slots: 2 is the width and 3 the height. Only these must be
    // above 0; x and y may be negative, as for a display to the left of the main one.
    if (v[2] <= 0 || v[3] <= 0)
        return make_err(where + "\"" + name + "\" must have a width and height above 0");
    return qn::QnRect{v[0], v[1], v[2], v[3]};
}

Result<SimDisplay, std::string> display_from(const Json& value, const std::string& where) {
    if (!value.is_object()) return make_err(where + "a display must be a JSON object");
    if (auto keys = exact_keys(value, {"id", "main", "frame", "visibleFrame", "scale"}, where);
        !keys)
        return make_err(keys.error());
    SimDisplay d;
    // The id is read as 64 bits and then bounded, so the cast below loses nothing. Without the
    // bound, 4294967296 would turn into id 0.
    auto id = json_exact_u64(value["id"]);
    if (!id || *id > std::numeric_limits<std::uint32_t>::max())
        return make_err(where + "\"id\" must be a whole number from 0 to 4294967295");
    d.id = static_cast<std::uint32_t>(*id);
    if (!value["main"].is_boolean()) return make_err(where + "\"main\" must be a boolean");
    d.main = value["main"].get<bool>();
    auto frame = rect_from(value["frame"], where, "frame");
    if (!frame) return make_err(frame.error());
    auto visible = rect_from(value["visibleFrame"], where, "visibleFrame");
    if (!visible) return make_err(visible.error());
    d.frame = frame.value();
    d.visible_frame = visible.value();
    auto scale = finite(value["scale"], where, "scale");
    if (!scale) return make_err(scale.error());
    if (scale.value() <= 0) return make_err(where + "\"scale\" must be above 0");
    d.scale = scale.value();
    const qn::QnRect& f = d.frame;
    const qn::QnRect& v = d.visible_frame;
    // Shared edges are allowed. In a frame of (0, 0, 1440, 900) a visible frame of (0, 25, 1440,
    // 875) passes, because 25 + 875 = 900, while a height of 876 is refused. The comparison has no
    // tolerance for rounding.
    if (v.x < f.x || v.y < f.y || v.x + v.w > f.x + f.w || v.y + v.h > f.y + f.h)
        return make_err(where + "the visible frame lies outside the frame");
    return d;
}

// Gives back the whole list or the first error, never a part of the list. Rules for one display
// are in display_from; the ones that need several displays, unique ids and a single main one, are
// kept here.
Result<std::vector<SimDisplay>, std::string> displays_from(const Json& list) {
    if (!list.is_array()) return make_err(std::string("the displays must be a JSON array"));
    if (list.size() > kMaxDisplays)
        return make_err("at most " + std::to_string(kMaxDisplays) + " displays");
    std::vector<SimDisplay> out;
    std::set<std::uint32_t> ids;
    std::size_t mains = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto d = display_from(list[i], "display " + std::to_string(i) + ": ");
        if (!d) return make_err(d.error());
        // insert reports false in `second` when the id is already in the set, which is how a
        // repeat is found.
        if (!ids.insert(d.value().id).second)
            return make_err("display id " + std::to_string(d.value().id) + " is repeated");
        // The main display's top left corner is the origin of the shared coordinates, so a main
        // display placed elsewhere is refused at once.
        if (d.value().main) {
            ++mains;
            if (d.value().frame.x != 0 || d.value().frame.y != 0)
                return make_err(std::string("the main display's frame must start at (0, 0)"));
        }
        out.push_back(d.value());
    }
    // An empty list is valid and needs no main display. Otherwise the count must be 1: no main
    // display at all and two of them, both at (0, 0), are refused alike.
    if (!out.empty() && mains != 1)
        return make_err(std::string("exactly one display must be the main one"));
    return out;
}

}  // namespace

// The list is parsed completely before set_displays is called, so a refused list leaves the
// platform's displays as they were. The answer is read back from the platform in both cases, with
// or without a new list.
Result<Json, std::string> Control::displays(const std::optional<Json>& list) {
    if (!platform_) return no_platform();
    if (list) {
        auto displays = displays_from(*list);
        if (!displays) return make_err(displays.error());
        platform_->set_displays(std::move(displays).value());
    }
    return displays_json(platform_->displays());
}

// Infinity and NaN are refused before anything moves. The point isn't compared with the displays
// here, and the answer is the position the platform reports afterwards, not an echo of the
// request.
Result<Json, std::string> Control::pointer(const std::optional<std::pair<double, double>>& to) {
    if (!platform_) return no_platform();
    if (to) {
        if (!std::isfinite(to->first) || !std::isfinite(to->second))
            return make_err(std::string("the pointer needs a finite point"));
        platform_->set_pointer(qn::QnPoint{to->first, to->second});
    }
    const qn::QnPoint at = platform_->pointer();
    return Json{{"x", points(at.x)}, {"y", points(at.y)}};
}

}  // namespace quendle::sim
