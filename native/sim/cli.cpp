/*
 * Turns one command line into one JSON request, sends it over the socket and prints the answer. A
 * table of verbs drives this: a row holds the limits on the word count, a function that builds the
 * request and a function that prints the result. run_cli finds the row and checks the count before
 * it calls the builder, so builders read the words up to the row's minimum without testing for
 * them. Whatever the count check or a builder rejects ends in the usage text before the socket is
 * used; after that, only the send and the shape of the answer decide the exit status.
 */
#include "sim/cli.h"

#include <cmath>
#include <filesystem>
#include <functional>

#include "common/encoding.h"
#include "sim/control.h"
#include "sim/keys.h"
#include "sim/socket_client.h"

namespace quendle::sim {
namespace {

using Words = std::vector<std::string>;

struct CliVerb {
    std::string name;
    std::string usage;  // the words after the verb
    // Both bounds are inclusive. A builder may index words below min_args freely, but must test
    // size() before reading one between min_args and max_args.
    std::size_t min_args;
    std::size_t max_args;
    // Builds the request from the words after the verb, or says what is wrong.
    std::function<Result<Json, std::string>(const Words&)> request;
    // Writes the application's answer.
    std::function<void(const Json&, std::ostream&)> print;
};

void print_line(const Json& value, std::ostream& out) {
    out << dump_json(value) << '\n';
}

// An empty array prints nothing at all; a value that is not an array still gets its one line.
void print_each(const Json& value, std::ostream& out) {
    if (!value.is_array()) return print_line(value, out);
    for (const auto& item : value) print_line(item, out);
}

// The verb is captured by value because the returned function is kept in the table, long after the
// argument is gone. The row must ask for at least one word, since w[0] is read unchecked.
std::function<Result<Json, std::string>(const Words&)> label_request(const std::string& verb) {
    return [verb](const Words& w) -> Result<Json, std::string> {
        return Json{{"verb", verb}, {"label", w[0]}};
    };
}

Result<Json, std::string> invoke_request(const Words& w) {
    // The request carries "args" even when ARGS_JSON is left out, as an empty object.
    Json request{{"verb", "invoke"}, {"label", w[0]}, {"command", w[1]}, {"args", Json::object()}};
    if (w.size() > 2) {
        auto args = parse_json_strict(w[2]);
        if (!args) return make_err("ARGS_JSON is not JSON: " + args.error());
        // Valid JSON is not enough: [1] parses but is refused here.
        if (!args.value().is_object()) return make_err("ARGS_JSON must be a JSON object");
        request["args"] = std::move(args).value();
    }
    return request;
}

Result<Json, std::string> events_request(const Words& w) {
    if (w.size() == 1) return Json{{"verb", "events"}, {"label", w[0]}};
    // The row allows one to three words, so "main --event" with no name passes the count check and
    // has to be refused here.
    if (w.size() != 3 || w[1] != "--event")
        return make_err(std::string("events takes LABEL [--event NAME]"));
    return Json{{"verb", "events"}, {"label", w[0]}, {"event", w[2]}};
}

Result<Json, std::string> resize_request(const Words& w) {
    auto width = parse_decimal(w[1]);
    auto height = parse_decimal(w[2]);
    // The parse results are tested first because the range checks dereference them. 0 and 100001
    // are both refused.
    if (!width || !height || !is_window_extent(*width) || !is_window_extent(*height))
        return make_err(std::string("WIDTH and HEIGHT must be numbers from 1 to 100000"));
    return Json{{"verb", "resize"}, {"label", w[0]}, {"width", *width}, {"height", *height}};
}

Result<Json, std::string> set_field_request(const Words& w) {
    // Without FIELD_JSON an empty object is sent, which leaves every key of the setup at its
    // default.
    Json request{{"verb", "set_field"}, {"field", Json::object()}};
    if (!w.empty()) {
        auto field = parse_json_strict(w[0]);
        if (!field) return make_err("FIELD_JSON is not JSON: " + field.error());
        if (!field.value().is_object()) return make_err("FIELD_JSON must be a JSON object");
        request["field"] = std::move(field).value();
    }
    return request;
}

Result<Json, std::string> permission_request(const Words& w) {
    if (!is_permission_name(w[0]))
        return make_err("NAME must be microphone, input-monitoring or accessibility");
    // A missing STATE is sent as null, which reads the permission instead of setting it.
    if (w.size() > 1 && !is_permission_state(w[1]))
        return make_err("STATE must be granted, denied or undetermined");
    return Json{{"verb", "permission"},
                {"name", w[0]},
                {"state", w.size() > 1 ? Json(w[1]) : Json(nullptr)}};
}

Result<Json, std::string> key_request(const Words& w) {
    if (!is_key_action(w[0])) return make_err(std::string("the action must be down, up or tap"));
    // The lookup only checks the name; the request carries the word as typed.
    if (!sim_key(w[1])) return make_err("KEY must be one of " + sim_key_names());
    return Json{{"verb", "key"}, {"action", w[0]}, {"key", w[1]}};
}

// The "displays" key is present only when a list was given, which is what separates replacing the
// displays from reading them. An empty array still counts as a list and is sent.
Result<Json, std::string> displays_request(const Words& w) {
    Json request{{"verb", "displays"}};
    if (!w.empty()) {
        auto list = parse_json_strict(w[0]);
        if (!list) return make_err("DISPLAYS_JSON is not JSON: " + list.error());
        if (!list.value().is_array()) return make_err("DISPLAYS_JSON must be a JSON array");
        request["displays"] = std::move(list).value();
    }
    return request;
}

Result<Json, std::string> pointer_request(const Words& w) {
    if (w.empty()) return Json{{"verb", "pointer"}};
    // The row's range of zero to two words lets a lone X through, so it is caught here.
    if (w.size() != 2) return make_err(std::string("pointer takes no point or X Y"));
    auto x = parse_decimal(w[0]);
    auto y = parse_decimal(w[1]);
    // JSON cannot express infinity or NaN. There is no range check, since points left of or below
    // the main display have negative coordinates.
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y))
        return make_err(std::string("X and Y must be finite numbers"));
    return Json{{"verb", "pointer"}, {"x", *x}, {"y", *y}};
}

Result<Json, std::string> audio_route_request(const Words& w) {
    if (w.empty()) return Json{{"verb", "audio_route"}};
    if (w.size() == 1) return make_err(std::string("audio-route needs a side and a NAME"));
    if (!is_audio_route_side(w[0]))
        return make_err(std::string("the side must be input or output"));
    if (w[1].empty()) return make_err(std::string("NAME must not be empty"));
    if (w.size() == 3 && w[2] != "--bluetooth") return make_err("unknown option: " + w[2]);
    // A third word can only be --bluetooth by now, so the count alone gives the flag: "output Buds
    // --bluetooth" sends true, "output Buds" sends false.
    return Json{
        {"verb", "audio_route"}, {"side", w[0]}, {"name", w[1]}, {"bluetooth", w.size() == 3}};
}

// Each form is matched by its first word and its exact count together, so "play" without a file or
// "stop" with an extra word falls through to the last message.
Result<Json, std::string> mic_request(const Words& w) {
    const std::string& what = w[0];
    if (what == "play" && w.size() == 2) {
        if (w[1].empty()) return make_err(std::string("FILE must not be empty"));
        // The application runs in a folder of its own: the file is named from ours.
        std::error_code error;
        // This works on the path's text against the current folder, so "a/../b.wav" run in /tmp
        // becomes /tmp/b.wav. Whether the file exists or can be played is left to the application.
        const auto path = std::filesystem::absolute(w[1], error).lexically_normal();
        if (error) return make_err("FILE cannot be resolved: " + error.message());
        return Json{{"verb", "mic_play"}, {"path", path.string()}};
    }
    if (what == "stop" && w.size() == 1) return Json{{"verb", "mic_stop"}};
    if (what == "device" && w.size() == 2) {
        if (w[1] == "--none") return Json{{"verb", "mic_device"}, {"name", nullptr}};
        if (w[1].empty()) return make_err(std::string("NAME must not be empty"));
        return Json{{"verb", "mic_device"}, {"name", w[1]}};
    }
    return make_err(std::string("mic takes play FILE, stop, device NAME or device --none"));
}

// Ignores its words, so it belongs in rows that allow none.
std::function<Result<Json, std::string>(const Words&)> plain_request(const std::string& verb) {
    return [verb](const Words&) -> Result<Json, std::string> { return Json{{"verb", verb}}; };
}

const std::vector<CliVerb>& cli_verbs() {
    // Built on the first call and never destroyed, so references and pointers to rows stay valid
    // until the process ends. The order of the rows is the order of the usage text.
    static const auto* verbs = new std::vector<CliVerb>{
        {"invoke", "LABEL COMMAND [ARGS_JSON]", 2, 3, invoke_request, print_line},
        {"events", "LABEL [--event NAME]", 1, 3, events_request, print_each},
        {"window", "LABEL", 1, 1, label_request("window"), print_line},
        {"listeners", "LABEL", 1, 1, label_request("listeners"), print_line},
        {"page", "LABEL SCRIPT", 2, 2,
         [](const Words& w) -> Result<Json, std::string> {
             return Json{{"verb", "page"}, {"label", w[0]}, {"script", w[1]}};
         },
         print_line},
        {"resize", "LABEL WIDTH HEIGHT", 3, 3, resize_request, print_line},
        {"gate", "", 0, 0, plain_request("gate"), print_line},
        {"set-frontmost", "BUNDLE_ID", 1, 1,
         [](const Words& w) -> Result<Json, std::string> {
             return Json{{"verb", "set_frontmost"}, {"bundleId", w[0]}};
         },
         print_line},
        {"set-field", "[FIELD_JSON]", 0, 1, set_field_request, print_line},
        {"field", "", 0, 0, plain_request("field"), print_line},
        {"pasteboard", "", 0, 0, plain_request("pasteboard"), print_line},
        {"set-pasteboard", "[TEXT]", 0, 1,
         [](const Words& w) -> Result<Json, std::string> {
             // Leaving TEXT out sends null and clears the pasteboard, while an explicit empty
             // argument is sent as an empty string.
             return Json{{"verb", "set_pasteboard"},
                         {"text", w.empty() ? Json(nullptr) : Json(w[0])}};
         },
         print_line},
        {"opened", "", 0, 0, plain_request("opened"), print_each},
        {"permission", "NAME [STATE]", 1, 2, permission_request, print_line},
        {"key", "down|up|tap KEY", 2, 2, key_request, print_line},
        {"displays", "[DISPLAYS_JSON]", 0, 1, displays_request, print_line},
        {"pointer", "[X Y]", 0, 2, pointer_request, print_line},
        {"audio-route", "[input|output NAME [--bluetooth]]", 0, 3, audio_route_request, print_line},
        {"notice", "", 0, 0, plain_request("notice"), print_line},
        {"mic", "play FILE | stop | device NAME | device --none", 1, 2, mic_request, print_line},
    };
    return *verbs;
}

void print_usage(std::ostream& out) {
    out << "usage:\n";
    for (const auto& v : cli_verbs())
        out << "  quendle-sim [--socket PATH] " << v.name << ' ' << v.usage << '\n';
    out << "  quendle-sim --help | -h\n";
}

// Returns the status so that callers can report and leave in one statement.
int usage(std::ostream& err, const std::string& problem) {
    err << "quendle-sim: " << problem << '\n';
    print_usage(err);
    return kCliUsage;
}

}  // namespace

int run_cli(const std::vector<std::string>& args, const char* socket_from_env, std::ostream& out,
            std::ostream& err) {
    // Help is recognised only as the sole argument; after --socket PATH it would be looked up as a
    // verb.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        print_usage(out);
        return kCliAnswered;
    }
    std::size_t at = 0;
    // A std::string must not be built from a null pointer, so an unset variable becomes an empty
    // path.
    std::string socket = socket_from_env ? socket_from_env : "";
    // The option counts only in front of the verb, where it overrides the environment; later on it
    // is one of the verb's words.
    if (at < args.size() && args[at] == "--socket") {
        if (at + 1 >= args.size()) return usage(err, "--socket needs a path");
        socket = args[at + 1];
        at += 2;
    }
    if (at >= args.size()) return usage(err, "no verb given");
    const std::string& name = args[at++];
    const CliVerb* verb = nullptr;
    for (const auto& v : cli_verbs()) {
        if (v.name == name) verb = &v;
    }
    if (!verb) return usage(err, "unknown verb: " + name);
    // For "--socket /s resize main 800 600", at has gone from 0 to 2 to 3, leaving main, 800 and
    // 600.
    Words words(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
    if (words.size() < verb->min_args || words.size() > verb->max_args) {
        return usage(err, name + " takes " + (verb->usage.empty() ? "no arguments" : verb->usage));
    }
    // An empty path, from either source, counts as no socket.
    if (socket.empty())
        return usage(err, "no socket: set QUENDLE_SIM_SOCKET or pass --socket PATH");
    auto request = verb->request(words);
    if (!request) return usage(err, request.error());

    auto response = send_request(socket, request.value());
    if (!response) {
        err << "quendle-sim: " << response.error() << '\n';
        return kCliUnreachable;
    }
    const Json& answer = response.value();
    // Presence of the key decides, not its value: a null result, such as field with nothing
    // focused, is printed and still exits 0.
    if (answer.is_object() && answer.contains("result")) {
        verb->print(answer["result"], out);
        return kCliAnswered;
    }
    // The answer may be any JSON value, and value() needs an object, hence the test first.
    const Json fault = answer.is_object() ? answer.value("fault", Json()) : Json();
    // The message is used only when it is a string; otherwise the whole answer is printed, so
    // nothing received is lost.
    const bool described =
        fault.is_object() && fault.contains("message") && fault["message"].is_string();
    err << "quendle-sim: "
        << (described ? fault["message"].get<std::string>()
                      : "unexpected answer " + dump_json(answer))
        << '\n';
    return kCliNotAnswered;
}

}  // namespace quendle::sim
