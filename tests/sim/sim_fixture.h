#pragma once
// A headless application with a few test commands, and a private temporary
// directory for the control socket.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/time.h"
#include "shell/headless/headless_app.h"
#include "sim/cli.h"
#include "sim/platform.h"
#include "sim/socket_server.h"
#include "support/temp_dir.h"

namespace quendle::sim::testing {

using quendle::testing::TempDir;

// Commands: "echo" replies its arguments, "refuse" rejects with a code,
// "silent" drops its reply like restart_app, "emit" sends its arguments as
// the event "test-event" to the calling window.
inline shell::Hooks test_hooks() {
    shell::Hooks hooks;
    hooks.dispatch = [](shell::App& app, shell::CommandCall& call) {
        if (call.command == "echo") {
            call.reply->resolve(call.args);
        } else if (call.command == "refuse") {
            call.reply->reject(Json{{"code", "REFUSED"}, {"message", "no"}});
        } else if (call.command == "silent") {
            call.reply.reset();
        } else if (call.command == "emit") {
            (void)app.emit_to(call.window_label, "test-event", call.args);
            call.reply->resolve(nullptr);
        } else {
            return false;
        }
        return true;
    };
    return hooks;
}

inline std::unique_ptr<shell::headless::HeadlessApp> started_test_app() {
    auto app = std::make_unique<shell::headless::HeadlessApp>(test_hooks());
    shell::WindowConfig main;
    main.label = shell::kMainLabel;
    main.width = 1080;
    main.height = 750;
    (void)app->start(main);
    return app;
}

// One quendle-sim run against the socket: its exit status and both outputs.
struct CliRun {
    int status;
    std::string out;
    std::string err;
};
inline CliRun run_cli_on(const std::string& socket, const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = run_cli(args, socket.c_str(), out, err);
    return {status, out.str(), err.str()};
}

// The CLI against an application bound to a fresh simulated system on
// virtual time.
class PlatformSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app_ = started_test_app();
        platform_.bind_main(app_.get());
        auto server = SocketServer::start(socket_, Control(*app_, &platform_));
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(server).value();
    }
    void TearDown() override {
        server_->stop();
        platform_.bind_main(nullptr);
    }

    CliRun cli(const std::vector<std::string>& args) { return run_cli_on(socket_, args); }

    VirtualClock clock_;
    Platform platform_{clock_, clock_};
    TempDir dir_;
    std::string socket_ = dir_.file("sim.sock");
    std::unique_ptr<shell::headless::HeadlessApp> app_;
    std::unique_ptr<SocketServer> server_;
};

}  // namespace quendle::sim::testing
