// The audio-route and notice verbs of the simulator's control.
#include "sim/control.h"
#include "sim/platform.h"

namespace quendle::sim {
namespace {

// An empty side becomes JSON null instead of dropping out, so a caller of routes_json finds both
// "input" and "output" in every answer.
Json route_json(const std::optional<AudioRoute>& route) {
    if (!route) return nullptr;
    return Json{{"uid", route->uid}, {"name", route->name}, {"bluetooth", route->bluetooth}};
}

Json routes_json(const AudioRoutes& routes) {
    return Json{{"input", route_json(routes.input)}, {"output", route_json(routes.output)}};
}

}  // namespace

bool is_audio_route_side(std::string_view side) {
    return side == "input" || side == "output";
}

// Without a change this only reads. With one, the side and then the name are checked before the
// platform is touched, and the answer is built from what set_audio_route returns, so both uses
// answer in the same shape.
Result<Json, std::string> Control::audio_route(const std::optional<AudioRouteChange>& change) {
    if (!platform_) return no_platform();
    if (!change) return routes_json(platform_->audio_routes());
    if (!is_audio_route_side(change->side))
        return make_err("unknown audio side \"" + change->side + "\"");
    if (change->name.empty()) return make_err(std::string("the device needs a name"));
    // The check above has left only two possible sides, so anything that isn't "input" is "output"
    // here.
    const auto side =
        change->side == "input" ? qn::AudioRouteSide::input : qn::AudioRouteSide::output;
    return routes_json(platform_->set_audio_route(side, change->name, change->bluetooth));
}

Result<Json, std::string> Control::notice() {
    if (!platform_) return no_platform();
    const NoticeState n = platform_->notice();
    Json lines = Json::array();
    // The title stays null and the lines stay an empty array when the notice has no content. The
    // frame is decided separately, so the five keys are present whichever parts are there.
    Json title = nullptr;
    if (n.content) {
        title = n.content->title;
        for (const auto& line : n.content->lines) lines.push_back(line);
    }
    Json frame = nullptr;
    if (n.frame) {
        frame = Json{{"x", points(n.frame->x)},
                     {"y", points(n.frame->y)},
                     {"width", points(n.frame->w)},
                     {"height", points(n.frame->h)}};
    }
    return Json{{"visible", n.visible},
                {"shown", n.shown},
                {"title", std::move(title)},
                {"lines", std::move(lines)},
                {"frame", std::move(frame)}};
}

}  // namespace quendle::sim
