/*
 * Drives the text insertion commands as a page would call them and compares the exact JSON of the
 * replies. A CommandWorld joins the simulated desktop to a shell whose calls go to the
 * application's handler, and sign_in() puts the process-wide sign-in state in place before a call.
 * The table covers replies to single calls; the later tests look at the field and clipboard, at
 * many insertions held at once, and at a call made through the simulator's socket.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <utility>

#include "config/native_session.h"
#include "dictation_state/readiness_gate.h"
#include "sim/cli.h"
#include "sim/control.h"
#include "sim/socket_server.h"
#include "sim_world.h"
#include "support/temp_dir.h"

namespace quendle::testing {
namespace {

// The gate and the session flag are process-wide; every case sets both.
void sign_in(bool authorized, std::optional<std::string> scope) {
    // The scope and the flag are set separately so that a case can withhold either one. Both
    // sign_in(true, std::nullopt) and sign_in(false, "scope-1") must end in AUTH_EXPIRED.
    dictation_state::NATIVE_DICTATION_GATE().with(
        [&](dictation_state::NativeDictationGate& g) { g.apply(std::nullopt, scope); });
    config::NATIVE_SESSION_AUTHORIZED().store(authorized);
}

// Hands every page call to the application's own handler, so the tests go through the real
// argument and permission checks.
shell::Hooks command_hooks() {
    shell::Hooks hooks;
    hooks.dispatch = [](shell::App& app, shell::CommandCall& call) {
        return app::with_smart_polish_handler(app, call);
    };
    return hooks;
}

// The main window is started in the constructor, so a test can call commands from it at once.
struct CommandWorld : SimWorld {
    CommandWorld() : SimWorld(command_hooks()) {
        shell::WindowConfig main_window;
        main_window.label = shell::kMainLabel;
        (void)main.start(main_window);
    }
};

// The early cases are refused before the system is touched, the later ones after, and
// `touches_system` tells the two apart by the platform's call log.
TEST(InsertionCommands, ReplyWithTheCodeThePageActsOn) {
    struct Case {
        const char* name;
        std::string label;
        std::string command;
        Json args;
        std::function<void(CommandWorld&)> arrange;
        bool ok;
        std::string reply;
        bool touches_system;
    };
    auto signed_in = [](CommandWorld&) { sign_in(true, "scope-1"); };
    // Replies are compared as text, so key order and wording count. A missing argument is rejected
    // with a plain JSON string, while the other refusals are objects with a code. The count for
    // "café" is 4, its characters, although it takes five bytes in UTF-8.
    const Case cases[] = {
        {"overlay is refused before anything else",
         "overlay",
         "insert_focused_text",
         {{"text", "hi"}},
         [](CommandWorld&) { sign_in(false, std::nullopt); },
         false,
         R"({"code":"MAIN_WINDOW_REQUIRED","message":"text insertion is available only to the main window"})",
         false},
        {"gate without a scope",
         "main",
         "insert_focused_text",
         {{"text", "hi"}},
         [](CommandWorld&) { sign_in(true, std::nullopt); },
         false,
         R"({"code":"AUTH_EXPIRED","message":"sign in before inserting"})",
         false},
        {"session not authorized",
         "main",
         "insert_first_dictation_original_text",
         {{"originalText", "hi"}},
         [](CommandWorld&) { sign_in(false, "scope-1"); },
         false,
         R"({"code":"AUTH_EXPIRED","message":"sign in before inserting"})",
         false},
        {"three spaces",
         "main",
         "insert_focused_text",
         {{"text", "   "}},
         signed_in,
         false,
         R"({"code":"INVALID_ORIGINAL_TEXT","message":"originalText must contain at least one non-whitespace character"})",
         false},
        {"missing argument",
         "main",
         "insert_first_dictation_original_text",
         {{"text", "hi"}},
         signed_in,
         false,
         R"("command insert_first_dictation_original_text missing required key originalText")",
         false},
        {"our own application in front",
         "main",
         "insert_focused_text",
         {{"text", "hi"}},
         [](CommandWorld& w) {
             sign_in(true, "scope-1");
             w.platform.set_frontmost(w.platform.own_pid());
         },
         false,
         R"({"code":"NO_TARGET_WINDOW","message":"text insertion: NO_TARGET_WINDOW"})",
         true},
        {"verified counts characters",
         "main",
         "insert_first_dictation_original_text",
         {{"originalText", "café"}},
         signed_in,
         true,
         R"({"insertedCharacterCount":4,"method":"command_v"})",
         true},
        {"unconfirmed is never a success",
         "main",
         "insert_focused_text",
         {{"text", "hi"}},
         [](CommandWorld& w) {
             sign_in(true, "scope-1");
             sim::FieldSetup setup;
             // The field never reacts to the paste, so the insertion cannot be confirmed and must
             // be reported as a failure.
             setup.reaction = sim::Reaction::never;
             w.platform.focus_field(w.editor, setup);
         },
         false,
         R"({"code":"INSERTION_UNCONFIRMED","message":"text insertion: INSERTION_UNCONFIRMED"})",
         true},
        {"signed out during the transaction",
         "main",
         "insert_focused_text",
         {{"text", "hi"}},
         [](CommandWorld& w) {
             sign_in(true, "scope-1");
             // The flag drops when the keyboard source is first created, after the sign-in check
             // at the start has passed. That is why the code is INSERTION_CANCELED here and not
             // AUTH_EXPIRED.
             w.platform.on_call("keyboard.create_source", 1,
                                [] { config::NATIVE_SESSION_AUTHORIZED().store(false); });
         },
         false,
         R"({"code":"INSERTION_CANCELED","message":"text insertion: INSERTION_CANCELED"})",
         true},
    };
    for (const auto& c : cases) {
        CommandWorld world;
        // A new world does not reset the sign-in state, which outlives it, so each arrange
        // function has to set it.
        c.arrange(world);
        auto outcome = world.main.call(c.label, c.command, c.args);
        // Without an answer there is no outcome to compare, so the test stops here; the checks
        // below let the remaining cases run.
        ASSERT_TRUE(outcome.answered) << c.name;
        EXPECT_EQ(outcome.ok, c.ok) << c.name;
        EXPECT_EQ(dump_json(outcome.value), c.reply) << c.name;
        EXPECT_EQ(!world.platform.calls().empty(), c.touches_system) << c.name;
    }
}

TEST(InsertionCommands, VerifiedInsertionLandsInTheFieldAndGivesTheClipboardBack) {
    CommandWorld world;
    sign_in(true, "scope-1");
    // This is a copy, taken before the call, because the insertion pastes through the same
    // clipboard.
    const auto before = world.platform.pasteboard().items;
    auto outcome = world.main.call("main", "insert_focused_text", {{"text", "there"}});
    ASSERT_TRUE(outcome.ok) << dump_json(outcome.value);
    // The call carries only "there", so the "Hi" must have been in the field already: the text is
    // inserted, not put in place of the old value.
    EXPECT_EQ(world.platform.field(world.field)->value, "Hi there");
    EXPECT_EQ(world.platform.pasteboard().items.size(), before.size());
    EXPECT_EQ(world.platform.pasteboard().items[0].entries, before[0].entries);
}

// Answers a page call into a future the test waits on.
struct FutureReply final : shell::Reply {
    // A promise takes one value, so a second answer to the same call would throw. The bool keeps a
    // rejection apart from a result.
    std::promise<std::pair<bool, Json>> answer;
    void resolve(Json value) override { answer.set_value({true, std::move(value)}); }
    void reject(Json error) override { answer.set_value({false, std::move(error)}); }
};

// Closed until opened, and opened at the latest when it goes.
struct Gate {
    std::promise<void> promise;
    std::shared_future<void> opened = promise.get_future().share();
    bool open_called = false;
    void open() {
        // The exchange makes a second open() do nothing, where setting the promise again would
        // throw. The destructor relies on this after a test has opened the gate itself.
        if (!std::exchange(open_called, true)) promise.set_value();
    }
    // The gate is declared after the world and so goes before it. If an assertion ends the test
    // early, the waiting workers are let go before the world is torn down.
    ~Gate() { open(); }
};

TEST(InsertionCommands, WaitingInsertionsLeaveTheRunTimeFree) {
    constexpr int kInsertions = 16;
    CommandWorld world;
    sign_in(true, "scope-1");
    // Every insertion stops at its capture, on its blocking worker, until the gate opens.
    Gate gate;
    std::atomic<int> held{0};
    for (int nth = 1; nth <= kInsertions; ++nth) {
        // One hook is set for each of the first sixteen window queries, so up to sixteen captures
        // can be stopped, whichever insertion makes them.
        world.platform.on_call("system.on_screen_windows", nth, [&] {
            // Once the gate is open, further queries pass straight through and are not counted as
            // held.
            if (gate.opened.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return;
            // A wait on the main thread would block the very calls this test expects to be
            // answered.
            EXPECT_FALSE(world.main.on_main_thread());
            ++held;
            held.notify_all();
            gate.opened.wait();
        });
    }
    std::vector<std::future<std::pair<bool, Json>>> insertions;
    for (int i = 0; i < kInsertions; ++i) {
        auto reply = std::make_shared<FutureReply>();
        // The future is taken before the call is handed over, and stays valid after the reply
        // object is gone.
        insertions.push_back(reply->answer.get_future());
        world.main.invoke(
            shell::CommandCall{"insert_focused_text", {{"text", "hi"}}, "main", reply});
    }
    // Returns as soon as the count is no longer 0, so at least one insertion is held; the others
    // may still be on their way. None can finish before the gate opens.
    held.wait(0);

    // The overlay's call is refused without a capture, so it needs no window query and cannot be
    // stopped by the hooks. Its answer shows that the run time still serves calls.
    auto other = world.main.call("overlay", "insert_first_dictation_original_text",
                                 {{"originalText", "hi"}});
    ASSERT_TRUE(other.answered);
    EXPECT_EQ(
        dump_json(other.value),
        R"({"code":"MAIN_WINDOW_REQUIRED","message":"text insertion is available only to the main window"})");
    // A wait of zero seconds is a poll: a timeout means the insertion is still unanswered.
    for (auto& insertion : insertions)
        EXPECT_EQ(insertion.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // Each one is answered once released (those captured before an earlier
    // insertion changed the field find it drifted).
    gate.open();
    // Only the arrival of an answer is checked, since an insertion may rightly end in an error
    // here.
    for (auto& insertion : insertions)
        EXPECT_EQ(insertion.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(InsertionCommands, TheSocketCannotSignIn) {
    CommandWorld world;
    sign_in(false, std::nullopt);
    TempDir dir;
    // The server works on this test's world and is declared after the directory that holds its
    // socket, so it stops before the directory is removed.
    auto server =
        sim::SocketServer::start(dir.file("sim.sock"), sim::Control(world.main, &world.platform));
    ASSERT_TRUE(server) << server.error();
    std::ostringstream out, err;
    // The client runs in this process but reaches the command through the socket, and the same
    // sign-in check applies there.
    const int status = sim::run_cli({"invoke", "main", "insert_focused_text", R"({"text":"hi"})"},
                                    dir.file("sim.sock").c_str(), out, err);
    // The exit status is 0 although the command was refused: the call itself went through, and the
    // refusal is printed as an error object on standard output.
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_EQ(out.str(), R"({"error":{"code":"AUTH_EXPIRED","message":"sign in before inserting"}})"
                         "\n");
}

}  // namespace
}  // namespace quendle::testing
