/*
 * Runs either the development service itself or one verb against a service that is already
 * running. With no argument or "serve" the process becomes the service and answers requests from
 * the control socket. Otherwise the words are checked, turned into a JSON request and sent over
 * that socket, and the reply is printed as one JSON line with an exit status. The service rebuilds
 * the words from the request and runs the same checks again. The approve verb takes a path of its
 * own, as it also talks to the application and then launches it.
 */
#include "devserver/cli.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/semver.h"
#include "common/unicode.h"
#include "desktop_auth/profile.h"
#include "devserver/control.h"
#include "devserver/dev_service.h"
#include "devserver/state_folder.h"
#include "sim/socket_client.h"
#include "support/loopback_tls.h"

// Handed to posix_spawn, so the application's second launch gets the same environment as this
// process.
extern char** environ;

namespace quendle::devserver {
namespace {

// Given to each request a verb sends, whether to the service or to the application; the probe in
// serve waits two seconds instead.
constexpr auto kVerbTimeout = std::chrono::seconds(30);

constexpr char kUsageText[] =
    "usage: quendle-devserver [serve]\n"
    "       quendle-devserver env | approve | clear | analytics\n"
    "       quendle-devserver say TEXT\n"
    "       quendle-devserver fail PATH STATUS\n"
    "       quendle-devserver stall speechmatics|deepgram\n"
    "       quendle-devserver release VERSION [MINIMUM_OS] | --disabled | --clear\n"
    "       quendle-devserver --help | -h\n";

// How much of a bad word an error quotes.
constexpr std::size_t kQuotedCharacters = 200;

std::string quoted(const std::string& word) {
    return excerpt(word, kQuotedCharacters);
}

// Hands back the status it was given, so a caller can print its line and end in one return
// statement.
int print(std::ostream& out, const Json& line, int status) {
    out << dump_json(line) << "\n";
    return status;
}

// The help text goes to err and the JSON error to out, so a reader of out still gets a single JSON
// line.
int usage(std::ostream& out, std::ostream& err, const std::string& why) {
    err << kUsageText;
    return print(out, control_error("usage", why), kUsage);
}

std::optional<unsigned> fail_status(const std::string& text) {
    // At most three digits get past this test, so stoul below can neither throw nor overflow.
    // "0404", "+40" and an empty text stop here.
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned status = static_cast<unsigned>(std::stoul(text));
    if (status < kLowestFailStatus || status > kHighestFailStatus) return std::nullopt;
    return status;
}

// The match is exact: a path with a query or a trailing slash added does not count.
bool failable(const std::string& path) {
    for (const auto& p : failable_paths()) {
        if (p == path) return true;
    }
    return false;
}

// A macOS version as the release names its minimum: "13", "13.0", "14.2.1".
bool is_os_version(const std::string& text) {
    std::size_t parts = 0;
    // Each turn takes the part up to the next dot, or to the end if there is none. "14.2.1" has 6
    // characters and ends with at = 7 and parts = 3. The test is <= so that a trailing dot is
    // caught: "13." comes back with at = 3 and finds a part of zero digits. An empty text fails
    // the same way.
    for (std::size_t at = 0; at <= text.size(); ++parts) {
        const std::size_t dot = std::min(text.find('.', at), text.size());
        const std::size_t digits = dot - at;
        // The first non-digit from at onwards may be the dot itself, or npos in the last part;
        // only one found before the dot spoils this part.
        if (digits == 0 || digits > 3 || text.find_first_not_of("0123456789", at) < dot)
            return false;
        at = dot + 1;
    }
    return parts <= 3;
}

// The verb itself is args[0], so a size of 2 means one argument.
Result<Json, std::string> release_request(const std::vector<std::string>& args) {
    // Tested ahead of the version, which would otherwise refuse these two words as malformed.
    if (args.size() == 2 && (args[1] == "--disabled" || args[1] == "--clear"))
        return Json{{"verb", "release"}, {"option", args[1]}};
    if (args.size() < 2 || args.size() > 3)
        return make_err(std::string("release takes VERSION [MINIMUM_OS], --disabled or --clear"));
    if (!parse_semantic_version(args[1]))
        return make_err("VERSION must be a semantic version such as 0.2.0: " + quoted(args[1]));
    if (args.size() == 3 && !is_os_version(args[2]))
        return make_err("MINIMUM_OS must be a macOS version such as 13.0: " + quoted(args[2]));
    Json request{{"verb", "release"}, {"version", args[1]}};
    // Left out when not given, so that release_answer can fill in 13.0.
    if (args.size() == 3) request["minimumOs"] = args[2];
    return request;
}

// The verbs' checks, shared by the command line and the socket: the request,
// or why it is bad usage.
Result<Json, std::string> request_for(const std::vector<std::string>& args) {
    // There must be at least one word. Both callers see to it: run_cli deals with an empty list
    // earlier, and answer starts its list with the verb.
    const std::string& verb = args.front();
    const std::size_t extra = args.size() - 1;
    if (verb == "env" || verb == "clear" || verb == "analytics") {
        if (extra != 0) return make_err(verb + " takes no argument");
        return Json{{"verb", verb}};
    }
    if (verb == "say") {
        if (extra != 1) return make_err(std::string("say takes one TEXT (quote it)"));
        // An empty transcript is what a recording gets with nothing queued.
        if (is_blank_unicode(args[1])) return make_err(std::string("TEXT must not be empty"));
        // The limit counts bytes, so a text with multibyte characters reaches it with fewer
        // characters.
        if (args[1].size() > kMaxSaidBytes)
            return make_err("TEXT must be at most " + std::to_string(kMaxSaidBytes) + " bytes");
        return Json{{"verb", verb}, {"text", args[1]}};
    }
    if (verb == "fail") {
        if (extra != 2) return make_err(std::string("fail takes PATH and STATUS"));
        if (!failable(args[1])) return make_err("the service answers no path " + quoted(args[1]));
        auto status = fail_status(args[2]);
        if (!status) return make_err("STATUS must be a number from 400 to 599: " + quoted(args[2]));
        return Json{{"verb", verb}, {"path", args[1]}, {"status", *status}};
    }
    if (verb == "stall") {
        if (extra != 1) return make_err(std::string("stall takes VENDOR"));
        if (!kStallableVendors.count(args[1]))
            return make_err("VENDOR must be speechmatics or deepgram: " + quoted(args[1]));
        return Json{{"verb", verb}, {"vendor", args[1]}};
    }
    if (verb == "release") return release_request(args);
    return make_err("unknown verb " + quoted(verb));
}

// A missing member and one of another type both give an empty string, so a request of the wrong
// shape becomes an empty word for the checks rather than an exception.
std::string string_member(const Json& request, const char* name) {
    auto it = request.find(name);
    return it != request.end() && it->is_string() ? it->get<std::string>() : "";
}

// Needs args that request_for has accepted: args[1] then exists and is --clear, --disabled or a
// valid version.
Json release_answer(DevService& service, const std::vector<std::string>& args) {
    Json release;
    if (args[1] == "--clear") {
        release = testing::initial_release();
    } else if (args[1] == "--disabled") {
        release = Json{{"enabled", false},
                       {"version", nullptr},
                       {"macosUrl", nullptr},
                       {"minimumOs", nullptr}};
    } else {
        release = testing::release_of(args[1], args.size() > 2 ? args[2] : "13.0");
    }
    service.set_release(release);
    return Json{{"result", {{"release", release}}}};
}

// The running service's side of a verb.
Json answer(DevService& service, const Json& request) {
    const std::string verb = string_member(request, "verb");
    // Handled ahead of the checks, since request_for does not know this verb and would refuse it.
    if (verb == "approve") {
        auto link = service.approve(string_member(request, "url"));
        if (!link) return control_error("refused", link.error());
        return Json{
            {"result", {{"callbackUrl", link.value()}, {"account", development_account()}}}};
    }
    // The same checks as the command line's, so any client gets them.
    std::vector<std::string> args = {verb};
    // Puts named members back into command-line order: a fail request with path P and status 503
    // becomes fail, P, "503". The order of this list matters, as version must come before
    // minimumOs. A member that does not belong to the verb adds a word, and the count checks in
    // request_for then refuse the request.
    for (const char* name : {"text", "path", "vendor", "option", "version", "minimumOs"}) {
        if (request.contains(name)) args.push_back(string_member(request, name));
    }
    // The status travels as a number, not as a string. A negative number, a fraction or a string
    // becomes an empty word, which fail_status refuses.
    if (auto it = request.find("status"); it != request.end())
        args.push_back(it->is_number_unsigned() ? std::to_string(it->get<std::uint64_t>()) : "");
    auto checked = request_for(args);
    if (!checked) return control_error("usage", checked.error());
    if (verb == "env") return Json{{"result", service.env()}};
    if (verb == "say") {
        auto queued = service.say(args[1]);
        if (!queued) return control_error("refused", queued.error());
        return Json{{"result", {{"queued", queued.value()}}}};
    }
    // The checked request already holds the status as a number within the limits, so it is read
    // from there and not parsed again.
    if (verb == "fail")
        return Json{{"result", service.fail(args[1], checked.value()["status"].get<unsigned>())}};
    if (verb == "stall") return Json{{"result", service.stall(args[1])}};
    if (verb == "release") return release_answer(service, args);
    if (verb == "clear") {
        service.clear();
        return Json{{"result", {{"cleared", true}}}};
    }
    // Only analytics is left here: request_for has refused unknown verbs, and the other known ones
    // have returned above.
    return Json{{"result", service.analytics()}};
}

// Returns only when a step of the start fails; a service that got as far as serving ends through
// _exit.
int serve(std::ostream& err) {
    // Blocked before any thread starts, so only the wait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // Every socket write says MSG_NOSIGNAL; this is for any that does not: a
    // client that hangs up must never end the service.
    ::signal(SIGPIPE, SIG_IGN);

    auto folder = ensure_state_folder();
    if (!folder) {
        err << "quendle-devserver: " << folder.error() << "\n";
        return kRefused;
    }
    auto ca = lasting_authority(folder.value());
    if (!ca) {
        err << "quendle-devserver: no certificate authority: " << ca.error() << "\n";
        return kRefused;
    }
    if (auto tone = ensure_tone(folder.value()); !tone) {
        err << "quendle-devserver: no sample recording: " << tone.error() << "\n";
        return kRefused;
    }
    const std::string socket_path = folder.value() + "/" + kSocketFile;
    // Refused before a port is opened: a second service must not half start.
    if (sim::send_request(socket_path, Json{{"verb", "env"}}, std::chrono::seconds(2))) {
        err << "quendle-devserver: a development service is already running\n";
        return kRefused;
    }
    testing::issue_every_certificate_from(ca.value());
    // The handler below keeps this bare pointer and uses it on the control socket's thread.
    auto* service = new DevService(folder.value() + "/" + kCaFile);  // lives until _exit
    auto control = ControlSocket::start(
        socket_path, [service](const Json& request) { return answer(*service, request); });
    if (!control) {
        err << "quendle-devserver: " << control.error() << "\n";
        return kRefused;
    }
    err << "quendle-devserver: serving on 127.0.0.1; state in " << folder.value() << "\n";
    err.flush();
    int received = 0;
    // This thread does nothing more until one of the two blocked signals arrives; verbs are
    // answered on the control socket's thread meanwhile.
    sigwait(&stop, &received);
    ::unlink(socket_path.c_str());
    // _exit does not flush the stdio buffers as a normal exit would.
    std::fflush(nullptr);
    // Connections and silent realtime sessions may still be open: leave
    // without waiting for their threads.
    ::_exit(kDone);
}

// The newest sign-in page the application asked the system to open.
Result<std::string, std::string> newest_sign_in_page(const char* sim_socket) {
    // An unset variable and an empty one are treated alike.
    if (!sim_socket || !*sim_socket)
        return make_err(
            std::string("QUENDLE_SIM_SOCKET is not set: approve reads the pages the "
                        "application opened through it"));
    auto opened = sim::send_request(sim_socket, Json{{"verb", "opened"}}, kVerbTimeout);
    if (!opened) return make_err("the application cannot be reached: " + opened.error());
    // The closing "?" ends the path, so a longer path that merely begins the same way does not
    // match.
    const std::string page =
        desktop_auth::built_in_service_origin() + testing::kAuthorizePath + "?";
    // A reply without a result counts as an empty list and ends in the last error below.
    const Json urls = opened.value().value("result", Json::array());
    // Walked from the back, which relies on the list being in the order the pages were opened.
    for (auto it = urls.rbegin(); it != urls.rend(); ++it) {
        const std::string url = it->is_object() ? it->value("url", "") : "";
        if (url.rfind(page, 0) == 0) return url;
    }
    return make_err(std::string("the application has opened no sign-in page"));
}

// A second launch of the application with the link, as the system does for a
// browser; its status.
int hand_over(const std::string& link) {
    std::error_code ec;
    // The application is expected beside this program: a devserver in /opt/bin starts
    // /opt/bin/quendle, whatever the current folder is.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string app = (self.parent_path() / "quendle").string();
    // The pointers refer to app and link, which must stay alive until the spawn, and the null ends
    // the list.
    std::vector<char*> argv = {const_cast<char*>(app.c_str()), const_cast<char*>(link.c_str()),
                               nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, app.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for one. It stands for a
    // launch that failed or a process ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Goes through three steps and stops at the first that fails: find the page through the
// application's socket, have the service follow it to a callback link, and launch the application
// with that link. An application that cannot be reached counts as refused; kUnreachable here
// speaks of the development service.
int approve(const std::string& socket_path, const char* sim_socket, std::ostream& out) {
    auto page = newest_sign_in_page(sim_socket);
    if (!page) return print(out, control_error("refused", page.error()), kRefused);
    auto reply = sim::send_request(socket_path, Json{{"verb", "approve"}, {"url", page.value()}},
                                   kVerbTimeout);
    if (!reply) return print(out, control_error("unreachable", reply.error()), kUnreachable);
    // Without a result the reply is the service's own error object, which is printed as it came.
    if (!reply.value().contains("result")) return print(out, reply.value(), kRefused);
    const Json result = reply.value()["result"];
    const int status = hand_over(result.value("callbackUrl", ""));
    if (status != 0)
        return print(out,
                     control_error("refused", "the application's second launch ended with status " +
                                                  std::to_string(status)),
                     kRefused);
    return print(out, Json{{"handedOver", true}, {"account", result["account"]}}, kDone);
}

}  // namespace

int run_cli(const std::vector<std::string>& args, const char* sim_socket, std::ostream& out,
            std::ostream& err) {
    // An empty list must be dealt with first, because the code below reads args[0]. "serve"
    // followed by another word is not accepted here and ends as an unknown verb.
    if (args.empty() || (args.size() == 1 && args[0] == "serve")) return serve(err);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << kUsageText;
        return kDone;
    }
    auto folder = state_folder();
    if (!folder) return print(out, control_error("unreachable", folder.error()), kUnreachable);
    const std::string socket_path = folder.value() + "/" + kSocketFile;
    if (args[0] == "approve") {
        if (args.size() != 1) return usage(out, err, "approve takes no argument");
        return approve(socket_path, sim_socket, out);
    }
    auto request = request_for(args);
    // Bad words end here before a connection is tried, so they give kUsage whether or not a
    // service is running.
    if (!request) return usage(out, err, request.error());
    auto reply = sim::send_request(socket_path, request.value(), kVerbTimeout);
    if (!reply)
        return print(out,
                     control_error("unreachable",
                                   "no development service is running (" + reply.error() + ")"),
                     kUnreachable);
    // Only the inside of the result is printed: {"result":{"queued":1}} comes out as {"queued":1}.
    // An error keeps its wrapper, which lets a reader tell the two apart.
    if (reply.value().contains("result")) return print(out, reply.value()["result"], kDone);
    // The service runs the checks too, and a usage error from there must give the same status as
    // one found here. A reply with no error member counts as refused.
    const bool bad_usage =
        reply.value().value("error", Json::object()).value("code", "") == "usage";
    return print(out, reply.value(), bad_usage ? kUsage : kRefused);
}

}  // namespace quendle::devserver
