// The control verbs that drive the simulated system.
#include <algorithm>
#include <iterator>
#include <set>

#include "sim/control.h"
#include "sim/keys.h"
#include "sim/platform.h"

namespace quendle::sim {
namespace {

// There are two layers in the result: an error means the value had the wrong type, while success
// with an empty optional means the caller wrote null.
Result<std::optional<std::string>, std::string> optional_text(const Json& v,
                                                              const std::string& key) {
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return make_err("\"" + key + "\" must be text or null");
    return std::optional<std::string>(v.get<std::string>());
}

// Starts from the defaults of FieldSetup and overwrites only what the JSON names, so an empty
// object is a valid field. The first bad key or value ends the parse, and no half-filled setup
// gets out.
Result<FieldSetup, std::string> field_setup(const Json& json) {
    if (!json.is_object()) return make_err(std::string("the field must be a JSON object"));
    static const std::set<std::string> kKeys = {
        "role",    "subrole",  "value",    "selection", "valueReadable",
        "enabled", "editable", "reaction", "delayMs",   "otherText"};
    FieldSetup setup;
    for (const auto& [key, v] : json.items()) {
        // This check is what lets the chain below do without a final else. A new key needs both an
        // entry in kKeys and a branch: without the entry it is refused here, and without the
        // branch it would be accepted and ignored.
        if (!kKeys.count(key)) return make_err("unknown field key \"" + key + "\"");
        auto wrong = [&](const char* what) { return make_err("\"" + key + "\" must be " + what); };
        if (key == "role" || key == "subrole") {
            auto text = optional_text(v, key);
            if (!text) return make_err(text.error());
            (key == "role" ? setup.role : setup.subrole) = text.value();
        } else if (key == "value" || key == "otherText") {
            if (!v.is_string()) return wrong("text");
            (key == "value" ? setup.value : setup.other_text) = v.get<std::string>();
        } else if (key == "valueReadable" || key == "enabled" || key == "editable") {
            if (!v.is_boolean()) return wrong("a boolean");
            (key == "valueReadable" ? setup.value_readable
             : key == "enabled"     ? setup.enabled
                                    : setup.editable) = v.get<bool>();
        } else if (key == "selection") {
            // value() may only be asked of an object, hence the test in front of it. A member that
            // is absent is handed on as null. The range isn't compared with the field's text here;
            // Platform::type_into clamps it when text goes in.
            auto location =
                v.is_object() ? json_exact_i64(v.value("location", Json())) : std::nullopt;
            auto length = v.is_object() ? json_exact_i64(v.value("length", Json())) : std::nullopt;
            if (!location || !length) return wrong("{\"location\":N,\"length\":N}");
            setup.selection = AXRange{*location, *length};
        } else if (key == "reaction") {
            static const std::pair<const char*, Reaction> kReactions[] = {
                {"at_once", Reaction::at_once},
                {"late", Reaction::late},
                {"never", Reaction::never},
                {"other_text", Reaction::other_text}};
            bool known = false;
            // A value that isn't a string matches no name, so it falls through to the same refusal
            // as an unknown word.
            for (const auto& [name, reaction] : kReactions) {
                if (v.is_string() && v.get<std::string>() == name) {
                    setup.reaction = reaction;
                    known = true;
                }
            }
            if (!known) return wrong("\"at_once\", \"late\", \"never\" or \"other_text\"");
        } else if (key == "delayMs") {
            auto ms = json_exact_u64(v);
            if (!ms) return wrong("a whole number of milliseconds");
            setup.delay = Millis(*ms);
        }
    }
    return setup;
}

// An item with several types stays one JSON object with a key for each type, so the number of
// items is kept.
Json pasteboard_json(const PasteboardState& state) {
    Json items = Json::array();
    for (const auto& item : state.items) {
        Json entries = Json::object();
        for (const auto& [type, data] : item.entries) entries[type] = data;
        items.push_back(std::move(entries));
    }
    return Json{{"changeCount", state.change_count}, {"items", std::move(items)}};
}

// Any name other than the first two comes out as undetermined, misspelled ones included. Callers
// must therefore ask is_permission_state first, as Control::permission does.
PermissionState state_named(std::string_view name) {
    if (name == "granted") return PermissionState::granted;
    if (name == "denied") return PermissionState::denied;
    return PermissionState::undetermined;
}

// The switch has no default, so a compiler can warn when a state is added and not handled. The
// return after it covers undetermined and keeps the function from running off its end.
const char* state_name(PermissionState state) {
    switch (state) {
        case PermissionState::granted:
            return "granted";
        case PermissionState::denied:
            return "denied";
        case PermissionState::undetermined:
            break;
    }
    return "undetermined";
}

}  // namespace

// Stands outside the unnamed namespace because the verbs in the other control files return it too.
// It is a bare Err, which converts to the Result of the verb that returns it.
Err<std::string> no_platform() {
    return make_err(std::string("this application has no simulated platform"));
}

// The match is exact, case and hyphen included: "input-monitoring" has to be written just so.
bool is_permission_name(std::string_view name) {
    return std::find(std::begin(kPermissionNames), std::end(kPermissionNames), name) !=
           std::end(kPermissionNames);
}

bool is_permission_state(std::string_view state) {
    return std::find(std::begin(kPermissionStates), std::end(kPermissionStates), state) !=
           std::end(kPermissionStates);
}

// An application that find_app knows is reused under its pid; only an unknown bundle id adds one,
// set up with nothing but that id. The window in the answer is asked for after the switch to the
// front.
Result<Json, std::string> Control::set_frontmost(const std::string& bundle_id) {
    if (!platform_) return no_platform();
    Platform* p = platform_;
    if (bundle_id.empty()) return make_err(std::string("a bundle id is required"));
    std::int32_t pid;
    if (auto running = p->find_app(bundle_id)) {
        pid = *running;
    } else {
        AppSetup setup;
        setup.bundle_id = bundle_id;
        pid = p->add_app(setup);
    }
    p->set_frontmost(pid);
    return Json{{"pid", pid}, {"window", p->front_window(pid)}};
}

// The JSON is parsed before the platform is asked for anything, so a malformed field is reported
// even when no application is frontmost. On success the answer comes from field(), which reads the
// state back.
Result<Json, std::string> Control::set_field(const Json& json) {
    if (!platform_) return no_platform();
    Platform* p = platform_;
    auto setup = field_setup(json);
    if (!setup) return make_err(setup.error());
    auto front = p->frontmost();
    if (!front) return make_err(std::string("no application is frontmost"));
    if (!p->focus_field(*front, setup.value()))
        return make_err(std::string("the frontmost application has no window"));
    return field();
}

Result<Json, std::string> Control::field() {
    if (!platform_) return no_platform();
    Platform* p = platform_;
    auto state = p->focused_field();
    // Having no focused field is an ordinary answer, null, and not an error.
    if (!state) return Json(nullptr);
    return Json{{"value", state->value},
                {"selection", Json{{"location", state->selection.location},
                                   {"length", state->selection.length}}}};
}

Result<Json, std::string> Control::pasteboard() {
    if (!platform_) return no_platform();
    Platform* p = platform_;
    return pasteboard_json(p->pasteboard());
}

// No text and empty text are different requests: the first clears the pasteboard, the second
// copies "" to it. Both answer with the contents afterwards.
Result<Json, std::string> Control::set_pasteboard(const std::optional<std::string>& text) {
    if (!platform_) return no_platform();
    Platform* p = platform_;
    if (text) {
        p->copy_text(*text);
    } else {
        p->clear_pasteboard();
    }
    return pasteboard_json(p->pasteboard());
}

Result<Json, std::string> Control::opened() {
    if (!platform_) return no_platform();
    Json out = Json::array();
    for (const auto& url : platform_->opened()) out.push_back(Json{{"url", url}});
    return out;
}

// Serves as both reader and writer: without a state it changes nothing. The state in the answer is
// read from the platform after any change.
Result<Json, std::string> Control::permission(const std::string& name,
                                              const std::optional<std::string>& state) {
    if (!platform_) return no_platform();
    Platform* p = platform_;
    // Both are checked before anything changes.
    if (!is_permission_name(name)) return make_err("unknown permission \"" + name + "\"");
    if (state && !is_permission_state(*state))
        return make_err("unknown permission state \"" + *state + "\"");
    if (state) {
        const PermissionState wanted = state_named(*state);
        // The last branch takes whatever name is left, which is accessibility as long as the table
        // holds these three. A name added to kPermissionNames needs its own branch here and in the
        // read below, or it would act on accessibility.
        if (name == "microphone") {
            p->set_microphone(wanted);
        } else if (name == "input-monitoring") {
            p->set_input_monitoring(wanted);
        } else {
            p->set_accessibility(wanted);
        }
    }
    const PermissionState now = name == "microphone"         ? p->microphone()
                                : name == "input-monitoring" ? p->input_monitoring()
                                                             : p->accessibility();
    return Json{{"name", name}, {"state", state_name(now)}};
}

bool is_key_action(std::string_view action) {
    return action == "down" || action == "up" || action == "tap";
}

// The action and the key name are both checked before a key moves, so a refused request leaves the
// held keys alone. The answer lists what is held afterwards, which shows a "down" that still waits
// for its "up".
Result<Json, std::string> Control::key(const std::string& action, const std::string& name) {
    if (!platform_) return no_platform();
    Platform* p = platform_;
    if (!is_key_action(action)) return make_err("unknown key action \"" + action + "\"");
    if (!sim_key(name)) return make_err("unknown key \"" + name + "\"");
    Result<void, std::string> done;
    if (action == "up") {
        done = p->release_key(name);
    } else {
        done = p->press_key(name);
        // A tap is a press followed by a release. When the press fails, the release is skipped and
        // the error of the press is the one reported.
        if (done && action == "tap") done = p->release_key(name);
    }
    if (!done) return make_err(std::move(done).error());
    return Json{{"held", p->held_keys()}};
}

}  // namespace quendle::sim
