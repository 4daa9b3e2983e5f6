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
        auto server = SocketServer::start(socket_, Control(*app_, &platform_));
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(server).value();
    }

    struct Run {
        int status;
        std::string out;
        std::string err;
    };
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

    testing::TempDir dir_;
    std::string socket_ = dir_.file("sim.sock");
    VirtualClock clock_;
    Platform platform_{clock_, clock_};
    std::unique_ptr<shell::headless::HeadlessApp> app_;
    std::unique_ptr<SocketServer> server_;
};

TEST_F(ControlChannel, CliVerbsPrintWhatThePageWouldSee) {
    (void)app_->set_window_position("main", 10.5, 20);
    ASSERT_TRUE(app_->call("main", "shell:event|listen", {{"event", "test-event"}}).ok);
    ASSERT_TRUE(app_->call("main", "emit", {{"n", 1}}).ok);
    ASSERT_TRUE(app_->call("main", "emit", {{"n", "two"}}).ok);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
    };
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
         "{\"event\":\"test-event\",\"payload\":{\"n\":1}}\n{\"event\":\"test-event\",\"payload\":{"
         "\"n\":\"two\"}}\n"},
        {"no events", {"events", "overlay"}, 0, ""},
        {"window",
         {"window", "main"},
         0,
         R"({"exists":true,"visible":true,"focused":true,"x":10.5,"y":20,"width":1080,"height":750})"
         "\n"},
        {"no window",
         {"window", "overlay"},
         0,
         R"({"exists":false,"visible":false,"focused":false,"x":0,"y":0,"width":0,"height":0})"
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

TEST_F(ControlChannel, PlatformVerbsDriveTheSimulatedSystem) {
    const std::string own = std::to_string(platform_.own_pid());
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
    platform_.fail("opener.open", 1);
    (void)opener.open("x-apple.systempreferences:com.apple.Keyboard-Settings.extension", false);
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
    EXPECT_EQ(platform_.input_monitoring(), sim::PermissionState::undetermined);

    platform_.set_microphone_authorization(1);  // restricted: only in process
    EXPECT_EQ(cli({"permission", "microphone"}).out, R"({"name":"microphone","state":"denied"})"
                                                     "\n");

    // Past the command line, the channel refuses the same words itself.
    auto connection = Connection::open(socket_);
    ASSERT_TRUE(connection) << connection.error();
    for (const char* bad : {R"({"verb":"permission","name":"camera","state":"granted"})",
                            R"({"verb":"permission","name":"microphone","state":"on"})"}) {
        auto answer = connection.value().exchange(bad);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer.value()["fault"]["kind"], "refused") << bad;
    }
    EXPECT_EQ(platform_.microphone(), sim::PermissionState::denied);
}

TEST_F(ControlChannel, BadRequestLineIsAnsweredAndTheConnectionStaysUsable) {
    auto connection = Connection::open(socket_);
    ASSERT_TRUE(connection) << connection.error();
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
    std::unique_ptr<SocketServer> server;
    shell::Hooks hooks;
    hooks.dispatch = [&](shell::App&, shell::CommandCall& call) {
        if (call.command != "restart_app") return false;
        // As the real restart: the reply is dropped unanswered, and the
        // process image goes right after, every socket with it.
        call.reply.reset();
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

std::string shell_quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST_F(ControlChannel, BuiltExecutableSpeaksTheSameProtocol) {
    const auto binary =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quendle-sim";
    ASSERT_TRUE(std::filesystem::exists(binary)) << binary;
    const std::string command = "QUENDLE_SIM_SOCKET=" + shell_quote(socket_) + " " +
                                shell_quote(binary.string()) + " invoke main echo " +
                                shell_quote(R"({"q":"it's"})") + " 2>/dev/null";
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
