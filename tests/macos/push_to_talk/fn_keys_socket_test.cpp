// The Fn key through the simulator's socket, as the end-to-end tests and the
// demo drive it.
#include <gtest/gtest.h>

#include <sstream>

#include "monitor_stand.h"
#include "sim/cli.h"
#include "sim/socket_server.h"
#include "support/temp_dir.h"

namespace quendle::macos {
namespace {

using testing::eventually;
using testing::MonitorStand;

// The monitors of one application, and its simulator socket.
class SocketStand {
  public:
    // The stand, the folder and the socket path are members declared before the server, so they
    // exist by the time this body starts it. If the start fails, server_ stays null and the calls
    // that follow fail in turn.
    SocketStand() {
        auto server = sim::SocketServer::start(socket_, sim::Control(stand.app, &stand.platform));
        EXPECT_TRUE(server) << server.error();
        if (server) server_ = std::move(server).value();
    }
    ~SocketStand() {
        // The server goes first, so that no request can reach the application while the stand
        // shuts down.
        server_.reset();
        stand.shut_down();
    }

    struct Run {
        int status;
        std::string out;
        std::string err;
    };
    // Runs the command line's own code inside the test process, with strings in place of the
    // standard streams. The request still travels through the socket.
    Run cli(std::vector<std::string> args) {
        std::ostringstream out, err;
        const int status = sim::run_cli(args, socket_.c_str(), out, err);
        return {status, out.str(), err.str()};
    }
    // A verb that must be answered; its output.
    std::string ok(std::vector<std::string> args) {
        Run run = cli(args);
        EXPECT_EQ(run.status, sim::kCliAnswered)
            << args[0] << " " << args.back() << ": " << run.err;
        return run.out;
    }

    // Starts every monitor and waits until the IOHID monitor polls.
    void start_monitors() {
        // The clock moves only when told to, so each advance must wait until the monitors are
        // asleep on it. An advance made earlier would pass before a monitor began its wait, and
        // that monitor would then sleep on. The assertions here leave only this helper, not the
        // test that called it.
        stand.monitors.start();
        ASSERT_TRUE(eventually([&] { return !stand.platform.event_taps().empty(); }));
        ASSERT_TRUE(eventually([&] { return stand.clock.waiting() == 2; }));
        stand.clock.advance(Millis(300));
        ASSERT_TRUE(eventually(
            [&] { return stand.clock.pending_timers() == 1 && stand.clock.waiting() == 2; }));
    }
    // Lets the poller and the IOHID monitor see what the keyboard did.
    void let_the_monitors_poll() {
        // Both counts are taken before the clock moves. Taken afterwards, they could already
        // include the new poll, and the wait for a higher number would fail.
        const std::size_t polls = stand.platform.call_count("keys.key_state");
        const std::size_t runs = stand.platform.call_count("runloop.run_for");
        stand.clock.advance(kKeyStatePoll);
        ASSERT_TRUE(eventually([&] {
            return stand.platform.call_count("keys.key_state") > polls &&
                   stand.platform.call_count("runloop.run_for") > runs;
        }));
    }
    bool overlay_visible() {
        auto window = parse_json_strict(ok({"window", "overlay"}));
        // Text that does not parse, or a window without the field, counts as hidden.
        return window && window.value().value("visible", false);
    }
    // How many lines of `events main` name the event.
    std::size_t count(const std::string& name) {
        std::size_t n = 0;
        std::istringstream lines(ok({"events", "main"}));
        // Matches the start of the line including the name's closing quote, so a name that only
        // begins another event's name is not counted. This relies on the event name being the
        // first key of each line.
        for (std::string line; std::getline(lines, line);)
            n += line.rfind("{\"event\":\"" + name + "\"", 0) == 0;
        return n;
    }

    MonitorStand stand;

  private:
    quendle::testing::TempDir dir_;
    // Built from dir_, which therefore has to be declared above it.
    std::string socket_ = dir_.file("sim.sock");
    std::unique_ptr<sim::SocketServer> server_;
};

// Several sources see the same key, yet the page must hear of each change once. Three presses make
// six changes, so six shortcut states and three captures are expected, whichever kind of tap is in
// use.
TEST(FnKeysThroughTheSocket, EachPressIsOneShortcutStateAndOneCaptureWhateverTheSourcesSaw) {
    for (bool trusted : {true, false}) {
        const char* name = trusted ? "active filter" : "listen-only";
        SocketStand s;
        // Trust decides which kind of tap is made, so it is set before the monitors start.
        s.stand.platform.set_trusted(trusted);
        s.start_monitors();
        for (int press = 0; press < 3; ++press) {
            EXPECT_EQ(s.ok({"key", "down", "fn"}), "{\"held\":[\"fn\"]}\n") << name;
            // Polling after each change lets the slower sources see every press and every release.
            // Without it, a press and its release could both fall between two polls.
            s.let_the_monitors_poll();
            EXPECT_EQ(s.ok({"key", "up", "fn"}), "{\"held\":[]}\n") << name;
            s.let_the_monitors_poll();
        }
        // The IOHID callback saw every change, the poller and AppKit too.
        EXPECT_EQ(s.stand.platform.call_count("hid.element_usage"), 6u) << name;
        EXPECT_EQ(s.count("shortcut-state"), 6u) << name;
        EXPECT_EQ(s.count("fn-capture-active"), 3u) << name;
    }
}

TEST(FnKeysThroughTheSocket, AChordShowsTheOverlay) {
    SocketStand s;
    s.start_monitors();
    EXPECT_FALSE(s.overlay_visible());
    s.ok({"key", "down", "fn"});
    // The tap presses and releases Space while Fn stays down, so only Fn is listed as held
    // afterwards.
    EXPECT_EQ(s.ok({"key", "tap", "space"}), "{\"held\":[\"fn\"]}\n");
    EXPECT_TRUE(s.overlay_visible());
    EXPECT_EQ(s.count("fn-space-captured"), 1u);
    s.ok({"key", "up", "fn"});
}

// Typing Fn+Space and then Shift+C into a field that holds "ab" shows which keys got through. The
// active filter swallows the space and leaves "abC" with the caret at 3. The listen-only tap
// cannot hold it back, so the field reads "ab C" with the caret at 4.
TEST(FnKeysThroughTheSocket, AnActiveTapKeepsSpaceOutOfTheFocusedFieldAListenOnlyOneDoesNot) {
    struct Row {
        const char* name;
        bool trusted;
        const char* field;
    };
    const Row rows[] = {
        {"active filter", true, R"({"value":"abC","selection":{"location":3,"length":0}})"},
        {"listen-only", false, R"({"value":"ab C","selection":{"location":4,"length":0}})"},
    };
    for (const Row& row : rows) {
        SocketStand s;
        s.stand.platform.set_trusted(row.trusted);
        s.start_monitors();
        s.ok({"set-frontmost", "com.example.Notes"});
        s.ok({"set-field", R"({"value":"ab"})"});
        s.ok({"key", "down", "fn"});
        s.ok({"key", "tap", "space"});
        s.ok({"key", "up", "fn"});
        // Fn is already up, so Left Shift is an ordinary modifier here and the letter arrives as a
        // capital under both kinds of tap.
        s.ok({"key", "down", "left-shift"});
        EXPECT_EQ(s.ok({"key", "tap", "c"}), "{\"held\":[\"left-shift\"]}\n") << row.name;
        s.ok({"key", "up", "left-shift"});
        EXPECT_EQ(s.ok({"field"}), std::string(row.field) + "\n") << row.name;
    }
}

// The monitors are never started here, as only the simulator's own keyboard and its replies
// matter.
TEST(FnKeysThroughTheSocket, KeyVerbRefusalsAndUsage) {
    SocketStand s;
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* err;  // a part of standard error; "" for none
    };
    // The rows run in order on one keyboard, so the held keys build up: fn, then fn and a, then a
    // alone. A key in the wrong state is a request that was understood and refused, while an
    // unknown key or action, or a missing key, is a usage error.
    const Row rows[] = {
        {"a press", {"key", "down", "fn"}, sim::kCliAnswered, "{\"held\":[\"fn\"]}\n", ""},
        {"keys in press order",
         {"key", "down", "a"},
         sim::kCliAnswered,
         "{\"held\":[\"fn\",\"a\"]}\n",
         ""},
        {"down of a held key",
         {"key", "down", "fn"},
         sim::kCliNotAnswered,
         "",
         "fn is already down"},
        {"tap of a held key", {"key", "tap", "a"}, sim::kCliNotAnswered, "", "a is already down"},
        {"a release", {"key", "up", "fn"}, sim::kCliAnswered, "{\"held\":[\"a\"]}\n", ""},
        {"up of a key not down", {"key", "up", "fn"}, sim::kCliNotAnswered, "", "fn is not down"},
        {"a tap leaves nothing held",
         {"key", "tap", "escape"},
         sim::kCliAnswered,
         "{\"held\":[\"a\"]}\n",
         ""},
        {"an unknown key", {"key", "down", "f13"}, sim::kCliUsage, "", "KEY must be one of"},
        {"an upper-case letter is no key name", {"key", "down", "A"}, sim::kCliUsage, "", ""},
        {"a missing key", {"key", "down"}, sim::kCliUsage, "", ""},
        {"an unknown action", {"key", "press", "a"}, sim::kCliUsage, "", ""},
    };
    for (const Row& row : rows) {
        SocketStand::Run run = s.cli(row.args);
        EXPECT_EQ(run.status, row.status) << row.name << ": " << run.err;
        EXPECT_EQ(run.out, row.out) << row.name;
        EXPECT_NE(run.err.find(row.err), std::string::npos) << row.name << ": " << run.err;
    }
    // Refused and misused calls must change nothing. In particular, the refused tap of a must not
    // have released it.
    EXPECT_EQ(s.stand.platform.held_keys(), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quendle::macos
