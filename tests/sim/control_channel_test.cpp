/*
 * Exercises the control channel at two levels. Command lines go through run_cli, over a Unix
 * socket to a SocketServer, and from there to a headless application and a simulated platform; raw
 * lines go through Connection, which skips the command line's own checks and shows the server's
 * fault kinds. A successful verb exits with 0, while a failed one prints nothing to standard
 * output and explains itself on standard error. The fixture's objects live for one test, so the
 * steps in a run_steps list build on one another. The last test runs the built program as a child
 * process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "sim/cli.h"
#include "sim/platform.h"
#include "sim/socket_client.h"
#include "sim/socket_server.h"
#include "sim_fixture.h"

namespace quendle::sim {
namespace {

class ControlChannel : public ::testing::Test {
  protected:
    void SetUp() override {
        app_ = testing::started_test_app();
        // With the platform passed in, the platform verbs have something to act on. No gate
        // function is given, which is why `gate` is refused for this fixture.
        auto server = SocketServer::start(socket_, Control(*app_, &platform_));
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(server).value();
    }

    struct Run {
        int status;
        std::string out;
        std::string err;
    };
    // Runs one command line in process and captures both streams. The fixture's socket is the
    // default; a `--socket` argument in the line takes its place, as the absent.sock row shows.
    Run cli(std::vector<std::string> args) {
        std::ostringstream out, err;
        int status = run_cli(args, socket_.c_str(), out, err);
        return {status, out.str(), err.str()};
    }

    // One command line each, in order: its exit status and what it printed.
    struct Step {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    void run_steps(const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            Run run = cli(step.args);
            EXPECT_EQ(run.status, step.status) << step.name << ": " << run.err;
            EXPECT_EQ(run.out, step.out) << step.name;
        }
    }

    // Declaration order matters: platform_ is built from clock_, and on destruction the server
    // goes first, then the application and the platform it works on.
    testing::TempDir dir_;
    std::string socket_ = dir_.file("sim.sock");
    VirtualClock clock_;
    Platform platform_{clock_, clock_};
    std::unique_ptr<shell::headless::HeadlessApp> app_;
    std::unique_ptr<SocketServer> server_;
};

TEST_F(ControlChannel, CliVerbsPrintWhatThePageWouldSee) {
    shell::WindowConfig overlay;
    overlay.label = shell::kOverlayLabel;
    overlay.visible = false;
    ASSERT_TRUE(app_->create_window(overlay));
    (void)app_->set_window_position("main", 10.5, 20);
    ASSERT_TRUE(app_->call("main", "shell:event|listen", {{"event", "test-event"}}).ok);
    // The expected log below shows that `emit` sends `test-event` with its arguments as the
    // payload. The page never listens for `other-event`, yet the log keeps it, and in its place
    // between the two.
    ASSERT_TRUE(app_->call("main", "emit", {{"n", 1}}).ok);
    ASSERT_TRUE(app_->emit_to("main", "other-event", "between"));
    ASSERT_TRUE(app_->call("main", "emit", {{"n", "two"}}).ok);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // A command that answers with an error has still answered, so `refuse` and `nope` exit with 0
    // and print an `error` object; `silent` never replies and exits with kCliNotAnswered.
    // Arguments that are not a JSON object, repeat a key or nest too deep are usage errors.
    const Case cases[] = {
        {"reply",
         {"invoke", "main", "echo", R"({"text":"café","n":2})"},
         0,
         R"({"ok":{"text":"café","n":2}})"
         "\n"},
        {"no arguments", {"invoke", "main", "echo"}, 0, "{\"ok\":{}}\n"},
        {"command error",
         {"invoke", "overlay", "refuse"},
         0,
         R"({"error":{"code":"REFUSED","message":"no"}})"
         "\n"},
        {"not found", {"invoke", "main", "nope"}, 0, "{\"error\":\"command nope not found\"}\n"},
        {"never replies", {"invoke", "main", "silent"}, kCliNotAnswered, ""},
        {"events oldest first",
         {"events", "main"},
         0,
         "{\"event\":\"test-event\",\"payload\":{\"n\":1}}\n"
         "{\"event\":\"other-event\",\"payload\":\"between\"}\n"
         "{\"event\":\"test-event\",\"payload\":{\"n\":\"two\"}}\n"},
        {"events of one name",
         {"events", "main", "--event", "other-event"},
         0,
         "{\"event\":\"other-event\",\"payload\":\"between\"}\n"},
        {"no events of that name", {"events", "main", "--event", "native-dictation-meter"}, 0, ""},
        {"no events", {"events", "overlay"}, 0, ""},
        {"window",
         {"window", "main"},
         0,
         R"({"exists":true,"visible":true,"focused":true,"x":10.5,"y":20,"width":1080,"height":750})"
         "\n"},
        {"a hidden window",
         {"window", "overlay"},
         0,
         R"({"exists":true,"visible":false,"focused":false,"x":0,"y":0,"width":800,"height":600})"
         "\n"},
        {"listeners", {"listeners", "main"}, 0, "[\"test-event\"]\n"},
        {"args not an object", {"invoke", "main", "echo", "[1]"}, kCliUsage, ""},
        {"args not JSON", {"invoke", "main", "echo", "{"}, kCliUsage, ""},
        {"duplicate key", {"invoke", "main", "echo", R"({"a":1,"a":2})"}, kCliUsage, ""},
        {"args nested 20000 levels deep",
         {"invoke", "main", "echo",
          R"({"a":)" + std::string(20'000, '[') + std::string(20'000, ']') + "}"},
         kCliUsage,
         ""},
        {"unknown verb", {"press", "fn"}, kCliUsage, ""},
        {"missing label", {"window"}, kCliUsage, ""},
        {"no socket there",
         {"--socket", dir_.file("absent.sock"), "window", "main"},
         kCliUnreachable,
         ""},
    };
    for (const auto& c : cases) {
        Run run = cli(c.args);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.name;
        EXPECT_EQ(run.err.empty(), c.status == 0) << c.name << ": " << run.err;
    }
}

// Nonsense is refused, never answered as if it made sense: a label that names
// no window of the application (status 1, nothing printed), words a verb does
// not take (status 2).
TEST_F(ControlChannel, RefusesWhatNamesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* err;  // exact when given
    };
    // The `overlay` window was not made in this test, so its label is refused like a misspelt one.
    // A width of 0 and a height of 1e9 both read as numbers and are refused for their range.
    const Case cases[] = {
        {"events of a misspelt window",
         {"events", "mian"},
         kCliNotAnswered,
         "quendle-sim: no window named mian\n"},
        {"a call as no window",
         {"invoke", "bogus", "get_app_locale"},
         kCliNotAnswered,
         "quendle-sim: no window named bogus\n"},
        {"window", {"window", "bogus"}, kCliNotAnswered, "quendle-sim: no window named bogus\n"},
        {"listeners of a window not made",
         {"listeners", "overlay"},
         kCliNotAnswered,
         "quendle-sim: no window named overlay\n"},
        {"resize",
         {"resize", "bogus", "900", "700"},
         kCliNotAnswered,
         "quendle-sim: no window named bogus\n"},
        {"events of one name of no window",
         {"events", "mian", "--event", "x"},
         kCliNotAnswered,
         "quendle-sim: no window named mian\n"},
        {"a label far too long is quoted in part",
         {"window", std::string(5000, 'w')},
         kCliNotAnswered,
         nullptr},
        {"events with a stray word", {"events", "main", "--evnt", "x"}, kCliUsage, nullptr},
        {"--event without a name", {"events", "main", "--event"}, kCliUsage, nullptr},
        {"resize to nothing", {"resize", "main", "0", "700"}, kCliUsage, nullptr},
        {"resize to a word", {"resize", "main", "wide", "700"}, kCliUsage, nullptr},
        {"resize past any screen", {"resize", "main", "900", "1e9"}, kCliUsage, nullptr},
        {"resize without a height", {"resize", "main", "900"}, kCliUsage, nullptr},
        {"gate takes nothing", {"gate", "now"}, kCliUsage, nullptr},
        {"an application without a gate",
         {"gate"},
         kCliNotAnswered,
         "quendle-sim: the application has no readiness gate\n"},
    };
    for (const auto& c : cases) {
        Run run = cli(c.args);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.name;
        if (c.err) {
            EXPECT_EQ(run.err, c.err) << c.name;
        }
        // The 5000-letter label makes this bite: a message that quoted it whole would be longer
        // than the bound.
        EXPECT_LT(run.err.size(), 2000u) << c.name;
        EXPECT_FALSE(run.err.empty()) << c.name;
    }

    // Past the command line, the channel refuses the same requests itself.
    auto connection = Connection::open(socket_);
    ASSERT_TRUE(connection) << connection.error();
    // The kinds separate two cases: a well-formed request for a window that is not there is
    // `refused`, while a field of the wrong type, out of range or left out is a `bad_request`.
    const std::pair<const char*, const char*> requests[] = {
        {R"({"verb":"events","label":"mian"})", "refused"},
        {R"({"verb":"invoke","label":"bogus","command":"get_app_locale"})", "refused"},
        {R"({"verb":"events","label":"main","event":5})", "bad_request"},
        {R"({"verb":"resize","label":"main","width":-1,"height":700})", "bad_request"},
        {R"({"verb":"resize","label":"main","width":900})", "bad_request"},
    };
    for (const auto& [request, kind] : requests) {
        auto answer = connection.value().exchange(request);
        ASSERT_TRUE(answer) << request << ": " << answer.error();
        EXPECT_EQ(answer.value()["fault"]["kind"], kind) << request;
    }
}

TEST_F(ControlChannel, HelpPrintsTheUsage) {
    for (const char* help : {"--help", "-h"}) {
        Run run = cli({help});
        EXPECT_EQ(run.status, 0) << help;
        // rfind from position 0 can match at the very start only, so this is a starts-with test.
        EXPECT_EQ(run.out.rfind("usage:\n", 0), 0u) << help << ": " << run.out;
        EXPECT_NE(run.out.find("resize LABEL WIDTH HEIGHT"), std::string::npos) << help;
        EXPECT_EQ(run.err, "") << help;
    }
}

TEST_F(ControlChannel, ResizeAnswersTheWindowOnceSizedWithinItsMinimum) {
    shell::WindowConfig sized;
    sized.label = "sized";
    sized.width = 1000;
    sized.height = 800;
    sized.min_width = 900;
    sized.min_height = 700;
    sized.visible = false;
    ASSERT_TRUE(app_->create_window(sized));
    // The answer gives the size the window ended up with, not the one asked for. 1200 by 900 is
    // above the minimum and stands; 500 by 300 is raised on both sides to 900 by 700.
    run_steps({
        {"larger",
         {"resize", "sized", "1200", "900"},
         0,
         R"({"exists":true,"visible":false,"focused":false,"x":0,"y":0,"width":1200,"height":900})"
         "\n"},
        {"below its minimum",
         {"resize", "sized", "500", "300"},
         0,
         R"({"exists":true,"visible":false,"focused":false,"x":0,"y":0,"width":900,"height":700})"
         "\n"},
    });
}

TEST(ControlChannelGate, PrintsTheGateTheApplicationReads) {
    testing::TempDir dir;
    const std::string socket = dir.file("sim.sock");
    auto app = testing::started_test_app();
    const Json gate = {{"blockReason", ""}, {"localScopeId", nullptr}, {"version", 0}};
    // The lambda refers to the local `gate`, which is declared before the server and so outlives
    // it. No platform is passed, as the `gate` verb does not need one.
    auto server = SocketServer::start(socket, Control(*app, nullptr, [&] { return gate; }));
    ASSERT_TRUE(server) << server.error();
    const auto run = testing::run_cli_on(socket, {"gate"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, R"({"blockReason":"","localScopeId":null,"version":0})"
                       "\n");
}

TEST_F(ControlChannel, PlatformVerbsDriveTheSimulatedSystem) {
    const std::string own = std::to_string(platform_.own_pid());
    // The steps form one story. Counted in UTF-16 units, the emoji in "Hi 😀" starts at 3 and takes
    // 2, so the selection covers just the emoji. The first copy gives change count 2 and clearing
    // gives 3, as emptying the pasteboard is a change too. An unknown key or reaction is turned
    // down with kCliNotAnswered, whereas a field that is no object at all is a usage error.
    run_steps({
        {"our own window starts in front", {"field"}, 0, "null\n"},
        {"another application comes to the front",
         {"set-frontmost", "com.example.Notes"},
         0,
         R"({"pid":2000,"window":101})"
         "\n"},
        {"it focuses a field",
         {"set-field", R"({"value":"Hi 😀","selection":{"location":3,"length":2}})"},
         0,
         R"({"value":"Hi 😀","selection":{"location":3,"length":2}})"
         "\n"},
        {"the field reads back",
         {"field"},
         0,
         R"({"value":"Hi 😀","selection":{"location":3,"length":2}})"
         "\n"},
        {"a default field",
         {"set-field"},
         0,
         R"({"value":"","selection":{"location":0,"length":0}})"
         "\n"},
        {"another program copies",
         {"set-pasteboard", "hello"},
         0,
         R"({"changeCount":2,"items":[{"public.utf8-plain-text":"hello"}]})"
         "\n"},
        {"the pasteboard reads back",
         {"pasteboard"},
         0,
         R"({"changeCount":2,"items":[{"public.utf8-plain-text":"hello"}]})"
         "\n"},
        {"the pasteboard is cleared",
         {"set-pasteboard"},
         0,
         R"({"changeCount":3,"items":[]})"
         "\n"},
        {"an unknown reaction is refused",
         {"set-field", R"({"reaction":"sometimes"})"},
         kCliNotAnswered,
         ""},
        {"an unknown key is refused", {"set-field", R"({"colour":"red"})"}, kCliNotAnswered, ""},
        {"a field that is not an object", {"set-field", "[1]"}, kCliUsage, ""},
        {"our own application again",
         {"set-frontmost", kOwnBundle},
         0,
         R"({"pid":)" + own +
             R"(,"window":100})"
             "\n"},
    });
}

TEST_F(ControlChannel, OpenedAndPermissionVerbs) {
    auto& opener = platform_.system_drivers().opener;
    (void)opener.open("https://quendle.com/docs", true);
    // Makes the next open fail. Its URL must still be listed, because `opened` reports attempts
    // and not successes.
    platform_.fail("opener.open", 1);
    (void)opener.open("x-apple.systempreferences:com.apple.Keyboard-Settings.extension", false);
    // With a state the verb sets, without one it reads, and both print the state that results.
    // Near misses such as `Granted` are usage errors, and the last step proves that they left
    // accessibility at the `denied` set earlier.
    run_steps({
        {"every URL, oldest first, the failed one too",
         {"opened"},
         0,
         "{\"url\":\"https://quendle.com/docs\"}\n"
         "{\"url\":\"x-apple.systempreferences:com.apple.Keyboard-Settings.extension\"}\n"},
        {"read",
         {"permission", "microphone"},
         0,
         R"({"name":"microphone","state":"granted"})"
         "\n"},
        {"deny accessibility",
         {"permission", "accessibility", "denied"},
         0,
         R"({"name":"accessibility","state":"denied"})"
         "\n"},
        {"input monitoring undetermined",
         {"permission", "input-monitoring", "undetermined"},
         0,
         R"({"name":"input-monitoring","state":"undetermined"})"
         "\n"},
        {"microphone denied",
         {"permission", "microphone", "denied"},
         0,
         R"({"name":"microphone","state":"denied"})"
         "\n"},
        {"unknown name", {"permission", "camera", "granted"}, kCliUsage, ""},
        {"unknown state", {"permission", "microphone", "allowed"}, kCliUsage, ""},
        {"state in capitals", {"permission", "accessibility", "Granted"}, kCliUsage, ""},
        {"no name", {"permission"}, kCliUsage, ""},
        {"too many words", {"permission", "microphone", "granted", "now"}, kCliUsage, ""},
        {"opened takes nothing", {"opened", "x"}, kCliUsage, ""},
        {"the bad calls changed nothing",
         {"permission", "accessibility"},
         0,
         R"({"name":"accessibility","state":"denied"})"
         "\n"},
    });
    // The verb moves both accessibility flags; in-process control moves one.
    auto& system = platform_.drivers().system;
    EXPECT_FALSE(system.accessibility_trusted());
    EXPECT_FALSE(system.may_post_events());
    EXPECT_EQ(cli({"permission", "accessibility", "granted"}).status, 0);
    EXPECT_TRUE(system.accessibility_trusted());
    EXPECT_TRUE(system.may_post_events());
    // Granting accessibility must leave the other permissions alone: this is still the state set
    // in the steps above.
    EXPECT_EQ(platform_.input_monitoring(), sim::PermissionState::undetermined);

    platform_.set_microphone_authorization(1);  // restricted: only in process
    // The verb's words are granted, denied and undetermined, so a restricted microphone has to
    // read back as one of them, and that is `denied`.
    EXPECT_EQ(cli({"permission", "microphone"}).out, R"({"name":"microphone","state":"denied"})"
                                                     "\n");

    // Past the command line, the channel refuses the same words itself.
    auto connection = Connection::open(socket_);
    ASSERT_TRUE(connection) << connection.error();
    for (const char* bad : {R"({"verb":"permission","name":"camera","state":"granted"})",
                            R"({"verb":"permission","name":"microphone","state":"on"})"}) {
        auto answer = connection.value().exchange(bad);
        ASSERT_TRUE(answer) << answer.error();
        // These requests are well formed and fail on an unknown word, which makes them `refused`
        // and not `bad_request`.
        EXPECT_EQ(answer.value()["fault"]["kind"], "refused") << bad;
    }
    EXPECT_EQ(platform_.microphone(), sim::PermissionState::denied);
}

TEST_F(ControlChannel, BadRequestLineIsAnsweredAndTheConnectionStaysUsable) {
    auto connection = Connection::open(socket_);
    ASSERT_TRUE(connection) << connection.error();
    // Each line is wrong in its own way: not JSON, JSON but no object, an unknown verb, a missing
    // command, and `args` of the wrong type. All share one connection, and the valid call after
    // them shows that answers still match requests.
    for (const char* bad :
         {"not json", "[]", R"({"verb":"fly"})", R"({"verb":"invoke","label":"main"})",
          R"({"verb":"invoke","label":"main","command":"echo","args":"x"})"}) {
        auto answer = connection.value().exchange(bad);
        ASSERT_TRUE(answer) << bad << ": " << answer.error();
        EXPECT_EQ(answer.value()["fault"]["kind"], "bad_request") << bad;
    }
    auto answer = connection.value().exchange(
        R"({"verb":"invoke","label":"main","command":"echo","args":{"a":1}})");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(dump_json(answer.value()), R"({"result":{"ok":{"a":1}}})");
}

TEST(ControlChannelDroppedCall, ReportedAsNeverReplyingEvenWhenTheProcessEndsRightAfter) {
    testing::TempDir dir;
    const std::string socket = dir.file("sim.sock");
    // Declared ahead of the hook so that the lambda can capture it by reference. It must be filled
    // in before the first `restart_app`, as the hook then calls stop() on it.
    std::unique_ptr<SocketServer> server;
    shell::Hooks hooks;
    hooks.dispatch = [&](shell::App&, shell::CommandCall& call) {
        if (call.command != "restart_app") return false;
        // As the real restart: the reply is dropped unanswered, and the
        // process image goes right after, every socket with it.
        call.reply.reset();
        // Closing the sockets right after the drop is the hard part: the news that the call will
        // never reply has to reach the client first, or it would see a lost connection in place of
        // the message checked below.
        server->stop();
        return true;
    };
    shell::headless::HeadlessApp app(hooks);
    shell::WindowConfig main;
    main.label = shell::kMainLabel;
    ASSERT_TRUE(app.start(main));
    auto started = SocketServer::start(socket, Control(app));
    ASSERT_TRUE(started) << started.error();
    server = std::move(started).value();

    std::ostringstream out, err;
    EXPECT_EQ(run_cli({"invoke", "main", "restart_app"}, socket.c_str(), out, err),
              kCliNotAnswered);
    EXPECT_EQ(err.str(), "quendle-sim: restart_app never replies\n");
}

// Single quotes keep everything literal to a POSIX shell except the single quote itself, which is
// written by closing the string, adding an escaped quote and opening it again: it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST_F(ControlChannel, BuiltExecutableSpeaksTheSameProtocol) {
    // The program is looked for beside the running test binary, which /proc/self/exe points to, so
    // the working directory does not matter.
    const auto binary =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quendle-sim";
    ASSERT_TRUE(std::filesystem::exists(binary)) << binary;
    // The assignment in front sets the variable for this one command. The inserted words are
    // quoted, as popen hands the line to a shell and the JSON holds both kinds of quotes.
    const std::string command = "QUENDLE_SIM_SOCKET=" + shell_quote(socket_) + " " +
                                shell_quote(binary.string()) + " invoke main echo " +
                                shell_quote(R"({"q":"it's"})") + " 2>/dev/null";
    // The child's request is served by this process, so the server has to answer on another thread
    // while this one blocks in fgets.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(out, "{\"ok\":{\"q\":\"it's\"}}\n");
}

}  // namespace
}  // namespace quendle::sim
