/*
 * Turns one line of JSON into a call on Control and hands the outcome to a callback as JSON,
 * either {"result": …} or {"fault": {"kind", "message"}}. handle_request parses the line and finds
 * its "verb" in a table; the handler there checks the request's fields before it calls Control.
 * Most handlers return their answer and are wrapped by answering(), while invoke calls the
 * callback itself. A malformed request gives bad_request, and an error that Control returns gives
 * refused.
 */
#include "sim/protocol.h"

#include <functional>
#include <map>

#include "common/unicode.h"
#include "sim/keys.h"

namespace quendle::sim {
namespace {

using Verb =
    std::function<void(Control&, const Json& request, std::chrono::milliseconds, const Answer&)>;
// Most verbs answer with what they return.
using ReturningVerb = std::function<Json(Control&, const Json& request, std::chrono::milliseconds)>;

// Adapts a handler that returns its answer to the table's callback form. The callback's own return
// value is dropped here, since handle_request records it in its wrapper.
Verb answering(ReturningVerb verb) {
    return [verb = std::move(verb)](Control& control, const Json& request,
                                    std::chrono::milliseconds timeout, const Answer& answer) {
        answer(verb(control, request, timeout));
    };
}

Json bad_request(const std::string& message) {
    return fault("bad_request", message);
}

// Gives null both for a missing key and for a value that is not text, so one test covers the two.
// The pointer leads into `request` and is good only while that lives.
const Json* text_field(const Json& request, const char* key) {
    auto it = request.find(key);
    return it != request.end() && it->is_string() ? &*it : nullptr;
}

Json result(Json value) {
    return Json{{"result", std::move(value)}};
}

// The refusal of a verb that names a window the application does not have.
Json no_window(const std::string& label) {
    return fault("refused", "no window named " + excerpt(label, 200));
}

// An error the command replied with is still a result, because the command did answer: {"result":
// {"error": …}}. A fault means that no reply came. The timed_out case leaves the switch for the
// return at the end, which gives every path an answer.
Json invoke_answer(const std::string& command, InvokeOutcome outcome) {
    switch (outcome.kind) {
        case InvokeOutcome::Kind::ok:
            return result(Json{{"ok", std::move(outcome.value)}});
        case InvokeOutcome::Kind::error:
            return result(Json{{"error", std::move(outcome.value)}});
        case InvokeOutcome::Kind::no_reply:
            return fault("no_reply", command + " never replies");
        case InvokeOutcome::Kind::timed_out:
            break;
    }
    return fault("timed_out", command + " did not reply in time");
}

// Answers from inside the call, so that a call dropped right before the
// process ends is still answered (Control::invoke).
void invoke(Control& control, const Json& request, std::chrono::milliseconds timeout,
            const Answer& answer) {
    const Json* label = text_field(request, "label");
    const Json* command = text_field(request, "command");
    if (!label || !command) {
        answer(bad_request("invoke needs a text \"label\" and \"command\""));
        return;
    }
    Json args = Json::object();
    // Missing or null "args" leave the empty object from above, so a command without arguments
    // needs no "args" at all.
    if (auto it = request.find("args"); it != request.end() && !it->is_null()) {
        if (!it->is_object()) {
            answer(bad_request("\"args\" must be a JSON object"));
            return;
        }
        args = *it;
    }
    // Checked after the request's form, so malformed "args" are reported even when the label names
    // no window.
    if (!control.has_window(label->get<std::string>())) {
        answer(no_window(label->get<std::string>()));
        return;
    }
    const std::string name = command->get<std::string>();
    // The callback holds `name` and `answer` by reference. That works because it runs before
    // Control::invoke returns; kept for later, it would refer to locals that are gone.
    control.invoke(label->get<std::string>(), name, std::move(args), timeout,
                   [&](InvokeOutcome outcome) { answer(invoke_answer(name, std::move(outcome))); });
}

Json page(Control& control, const std::string& label, const Json& request) {
    const Json* script = text_field(request, "script");
    if (!script) return bad_request("page needs a text \"script\"");
    auto outcome = control.page(label, script->get<std::string>());
    // An empty outcome is the page's silence. A script that failed did answer, so its error text
    // goes out as a result below, and only a refused script becomes a fault.
    if (!outcome) return fault("timed_out", "the page did not answer in time");
    switch (outcome->kind) {
        case shell::PageScriptOutcome::Kind::ok:
            return result(Json{{"ok", std::move(outcome->value)}});
        case shell::PageScriptOutcome::Kind::error:
            return result(Json{{"error", std::move(outcome->text)}});
        case shell::PageScriptOutcome::Kind::refused:
            break;
    }
    return fault("refused", outcome->text);
}

// Verbs about one window: `verb` runs once the label names one.
ReturningVerb per_window(
    std::function<Json(Control&, const std::string& label, const Json&)> verb) {
    // The window is looked up before the verb sees the request. A resize with an unknown label and
    // no width is therefore refused for the label, not reported as a bad request for the width.
    return
        [verb = std::move(verb)](Control& control, const Json& request, std::chrono::milliseconds) {
            const Json* label = text_field(request, "label");
            if (!label) return bad_request("a text \"label\" is required");
            if (!control.has_window(label->get<std::string>()))
                return no_window(label->get<std::string>());
            return verb(control, label->get<std::string>(), request);
        };
}

// Joins Control's two outcomes to the protocol: a value becomes a result, an error text becomes a
// "refused" fault. Handlers use bad_request for what they can tell from the request alone, so a
// client can tell the two apart.
Json answered(Result<Json, std::string> outcome) {
    if (!outcome) return fault("refused", outcome.error());
    return result(std::move(outcome).value());
}

Json events(Control& control, const std::string& label, const Json& request) {
    auto it = request.find("event");
    // A missing event and a null one both ask for the window's events without naming one.
    if (it == request.end() || it->is_null()) return result(control.events(label));
    if (!it->is_string()) return bad_request("\"event\" must be text or null");
    return result(control.events(label, it->get<std::string>()));
}

Json resize(Control& control, const std::string& label, const Json& request) {
    auto width = request.find("width");
    auto height = request.find("height");
    if (width == request.end() || height == request.end() || !width->is_number() ||
        !height->is_number())
        return bad_request("resize needs a number \"width\" and \"height\"");
    const double w = width->get<double>(), h = height->get<double>();
    // The range is tested before Control is called, so a size outside it is a bad request, while a
    // resize that Control turns down is refused.
    if (!is_window_extent(w) || !is_window_extent(h))
        return bad_request("the width and height must be from 1 to 100000 points");
    return answered(control.resize(label, w, h));
}

Json set_frontmost(Control& control, const Json& request, std::chrono::milliseconds) {
    const Json* bundle = text_field(request, "bundleId");
    if (!bundle) return bad_request("set_frontmost needs a text \"bundleId\"");
    return answered(control.set_frontmost(bundle->get<std::string>()));
}

Json set_field(Control& control, const Json& request, std::chrono::milliseconds) {
    auto it = request.find("field");
    // A missing "field" becomes an empty object. Anything else, null included, is passed on as it
    // is and left to Control to judge.
    return answered(control.set_field(it == request.end() ? Json::object() : *it));
}

Json set_pasteboard(Control& control, const Json& request, std::chrono::milliseconds) {
    auto it = request.find("text");
    if (it != request.end() && !it->is_null() && !it->is_string())
        return bad_request("\"text\" must be text or null");
    // Missing and null both become nullopt. An empty text is still text and reaches Control as "",
    // which is not the same request.
    const bool has_text = it != request.end() && it->is_string();
    return answered(control.set_pasteboard(
        has_text ? std::optional<std::string>(it->get<std::string>()) : std::nullopt));
}

Json permission(Control& control, const Json& request, std::chrono::milliseconds) {
    const Json* name = text_field(request, "name");
    if (!name) return bad_request("permission needs a text \"name\"");
    auto it = request.find("state");
    if (it != request.end() && !it->is_null() && !it->is_string())
        return bad_request("\"state\" must be text or null");
    // As in set_pasteboard, a missing or null state becomes nullopt, so Control can tell a call
    // that only names a permission from one that gives a state.
    const bool has_state = it != request.end() && it->is_string();
    return answered(control.permission(
        name->get<std::string>(),
        has_state ? std::optional<std::string>(it->get<std::string>()) : std::nullopt));
}

Json key(Control& control, const Json& request, std::chrono::milliseconds) {
    const Json* action = text_field(request, "action");
    const Json* name = text_field(request, "key");
    if (!action || !name) return bad_request("key needs a text \"action\" and \"key\"");
    if (!is_key_action(action->get<std::string>()))
        return bad_request("\"action\" must be down, up or tap");
    // An unknown key is answered with the list of names that are accepted, so the client can
    // correct itself without another query.
    if (!sim_key(name->get<std::string>()))
        return bad_request("\"key\" must be one of " + sim_key_names());
    return answered(control.key(action->get<std::string>(), name->get<std::string>()));
}

Json displays(Control& control, const Json& request, std::chrono::milliseconds) {
    auto it = request.find("displays");
    // Null counts as missing here, but an empty array does not: it goes to Control as a list of no
    // displays.
    if (it == request.end() || it->is_null()) return answered(control.displays(std::nullopt));
    if (!it->is_array()) return bad_request("\"displays\" must be a JSON array");
    return answered(control.displays(*it));
}

Json pointer(Control& control, const Json& request, std::chrono::milliseconds) {
    auto x = request.find("x");
    auto y = request.find("y");
    const bool has_x = x != request.end(), has_y = y != request.end();
    // Presence is what counts, not null. Without either coordinate Control gets nullopt, but {"x":
    // null, "y": null} has both keys and fails the number test below, as does one coordinate
    // alone.
    if (!has_x && !has_y) return answered(control.pointer(std::nullopt));
    if (!has_x || !has_y || !x->is_number() || !y->is_number())
        return bad_request("the pointer needs a number \"x\" and \"y\"");
    return answered(control.pointer(std::make_pair(x->get<double>(), y->get<double>())));
}

Json audio_route(Control& control, const Json& request, std::chrono::milliseconds) {
    // The contains test has to come first, because the subscript on a const object needs the key
    // to be there. Without a side the other fields are not looked at, even if a name is given.
    if (!request.contains("side") || request["side"].is_null())
        return answered(control.audio_route(std::nullopt));
    const Json* side = text_field(request, "side");
    const Json* name = text_field(request, "name");
    if (!side || !name) return bad_request("audio_route needs a text \"side\" and \"name\"");
    auto bluetooth = request.find("bluetooth");
    // "bluetooth" may be left out, which means false further down, but null is not accepted in its
    // place.
    if (bluetooth != request.end() && !bluetooth->is_boolean())
        return bad_request("\"bluetooth\" must be true or false");
    if (!is_audio_route_side(side->get<std::string>()))
        return bad_request("\"side\" must be input or output");
    if (name->get<std::string>().empty()) return bad_request("\"name\" must not be empty");
    return answered(control.audio_route(
        AudioRouteChange{side->get<std::string>(), name->get<std::string>(),
                         bluetooth != request.end() && bluetooth->get<bool>()}));
}

Json mic_play(Control& control, const Json& request, std::chrono::milliseconds) {
    const Json* path = text_field(request, "path");
    if (!path) return bad_request("mic_play needs a text \"path\"");
    return answered(control.mic_play(path->get<std::string>()));
}

Json mic_device(Control& control, const Json& request, std::chrono::milliseconds) {
    auto it = request.find("name");
    // The name must be present, because null has a meaning of its own here: no device. Leaving it
    // out is taken for a mistake, unlike "text" in set_pasteboard.
    if (it == request.end() || (!it->is_null() && !it->is_string()))
        return bad_request("mic_device needs a \"name\": text, or null for no device");
    return answered(control.mic_device(
        it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt));
}

// Verbs that read something about the simulated system.
ReturningVerb reading(Result<Json, std::string> (Control::*read)()) {
    // One wrapper serves the Control methods that take no arguments, mic_stop among them. The
    // request and timeout are ignored, so extra fields do no harm.
    return [read](Control& control, const Json&, std::chrono::milliseconds) {
        return answered((control.*read)());
    };
}

// The table is built on first use and deliberately not destroyed, so a request that is still
// running while the process exits does not find it gone. A new verb needs an entry here; one that
// returns its answer goes through answering(), and one about a window through per_window() as
// well.
const std::map<std::string, Verb, std::less<>>& verbs() {
    static const auto* table = new std::map<std::string, Verb, std::less<>>{
        {"invoke", invoke},
        {"events", answering(per_window(events))},
        {"window", answering(per_window([](Control& c, const std::string& label, const Json&) {
             // Control::window returns plain JSON with no error case, so it goes to result()
             // directly instead of through answered().
             return result(c.window(label));
         }))},
        {"listeners", answering(per_window([](Control& c, const std::string& label, const Json&) {
             return result(c.listeners(label));
         }))},
        {"resize", answering(per_window(resize))},
        {"gate", answering(reading(&Control::gate))},
        {"page", answering(per_window(page))},
        {"set_frontmost", answering(set_frontmost)},
        {"set_field", answering(set_field)},
        {"field", answering(reading(&Control::field))},
        {"pasteboard", answering(reading(&Control::pasteboard))},
        {"set_pasteboard", answering(set_pasteboard)},
        {"opened", answering(reading(&Control::opened))},
        {"permission", answering(permission)},
        {"key", answering(key)},
        {"displays", answering(displays)},
        {"pointer", answering(pointer)},
        {"audio_route", answering(audio_route)},
        {"notice", answering(reading(&Control::notice))},
        {"mic_play", answering(mic_play)},
        {"mic_stop", answering(reading(&Control::mic_stop))},
        {"mic_device", answering(mic_device)},
    };
    return *table;
}

}  // namespace

Json fault(std::string_view kind, std::string_view message) {
    return Json{{"fault", Json{{"kind", kind}, {"message", message}}}};
}

// Returns what `answer` returned for the response, or false when the handler gave none. Requests
// that fail before a verb is found are answered directly, without the bookkeeping below.
bool handle_request(Control& control, std::string_view line, const Answer& answer,
                    std::chrono::milliseconds invoke_timeout) {
    auto parsed = parse_json_strict(line);
    if (!parsed) return answer(bad_request("the request is not JSON: " + parsed.error()));
    // Refers into `parsed`, which therefore has to live until the handler is done.
    const Json& request = parsed.value();
    if (!request.is_object()) return answer(bad_request("the request must be a JSON object"));
    const Json* verb = text_field(request, "verb");
    if (!verb) return answer(bad_request("a text \"verb\" is required"));
    auto it = verbs().find(verb->get<std::string>());
    if (it == verbs().end())
        return answer(bad_request("unknown verb: " + verb->get<std::string>()));
    bool answered = false;
    bool written = false;
    // Notes that an answer was given before passing it on. If `answer` itself throws, the catch
    // below then sees that one was attempted and does not send a second.
    const Answer once = [&](const Json& response) {
        answered = true;
        written = answer(response);
        return written;
    };
    try {
        it->second(control, request, invoke_timeout, once);
    } catch (const std::exception& e) {
        // A malformed value deep inside a request must not take the channel down.
        if (!answered) once(bad_request(e.what()));
    }
    return written;
}

}  // namespace quendle::sim
