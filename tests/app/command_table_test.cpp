/*
 * Checks how a command table decodes arguments, passes on errors, takes the caller's window,
 * orders its rows and handles a restart. Calls enter through a headless app whose dispatch hook
 * leads to a table of small test rows, and the reply is compared as JSON text. The order test
 * needs no app, and the restart test uses the application's own handler in place of the table.
 */
#include "app/command_table.h"

#include <gtest/gtest.h>

#include "shell/headless/headless_app.h"

namespace quendle::app {
namespace {

using shell::headless::CallOutcome;
using shell::headless::HeadlessApp;

// A table of test rows: each echoes what it decoded, so the reply shows the
// decoding result and a failing decode shows the shell's error.
CommandTable test_table() {
    // In each decoding row a failed QUENDLE_TRY returns at once with the error, so the body's own
    // reply shows that every argument before it was decoded.
    CommandTable t;
    t.add({"takes_u64", Run::sync, [](CommandContext& c) -> CommandResult {
               QUENDLE_TRY(id, c.args.required<std::uint64_t>("sessionId"));
               return Json(id);
           }});
    // Replies with a text when there is no value, which cannot be mistaken for a decoded number.
    t.add({"takes_optional_u64", Run::sync, [](CommandContext& c) -> CommandResult {
               QUENDLE_TRY(id, c.args.optional<std::uint64_t>("sessionId"));
               return id ? Json(*id) : Json("absent");
           }});
    // The arguments are decoded in the order written, which decides the error when both are bad.
    // For "a" and true the reply is "a+"; for "a" and false it would be "a-".
    t.add({"takes_two", Run::async, [](CommandContext& c) -> CommandResult {
               QUENDLE_TRY(first, c.args.required<std::string>("first"));
               QUENDLE_TRY(second, c.args.required<bool>("second"));
               return Json(first + (second ? "+" : "-"));
           }});
    t.add({"takes_list", Run::sync, [](CommandContext& c) -> CommandResult {
               QUENDLE_TRY(list, c.args.required<std::vector<std::string>>("items"));
               return Json(list.size());
           }});
    t.add({"takes_number", Run::sync, [](CommandContext& c) -> CommandResult {
               QUENDLE_TRY(n, c.args.required<double>("width"));
               return Json(n);
           }});
    t.add({"caller", Run::sync,
           [](CommandContext& c) -> CommandResult { return Json(c.window_label); }});
    t.add({"fails", Run::sync,
           [](CommandContext&) -> CommandResult { return make_err(Json("body error")); }});
    return t;
}

// The table is declared before the app because the app's hook keeps a reference to it: it is built
// first and destroyed last.
struct TableApp {
    CommandTable table = test_table();
    HeadlessApp app;
    TableApp() : app(hooks(table)) {}
    // Static because it runs in the initializer of app, before the object is complete. It needs
    // only the table, which is ready by then.
    static shell::Hooks hooks(const CommandTable& table) {
        shell::Hooks h;
        h.dispatch = [&table](shell::App& a, shell::CommandCall& call) {
            return table.dispatch(a, call);
        };
        return h;
    }
};

TEST(CommandTable, DecodesArgumentsExactly) {
    struct Case {
        const char* name;
        const char* command;
        // Kept as JSON text so that 7, 7.0 and "7" stay distinct until they are parsed for the
        // call.
        const char* args;
        bool ok;
        const char* reply;  // exact JSON of the reply value
    };
    // The largest accepted id is 2^64 - 1, which a signed or floating-point step on the way would
    // not preserve. In the case with two bad arguments, first is missing and second has the wrong
    // type, and the error for first is the one returned.
    const Case cases[] = {
        {"u64 accepted", "takes_u64", R"({"sessionId":7})", true, "7"},
        {"u64 max", "takes_u64", R"({"sessionId":18446744073709551615})", true,
         "18446744073709551615"},
        {"u64 refuses -1", "takes_u64", R"({"sessionId":-1})", false, nullptr},
        {"u64 refuses 1.5", "takes_u64", R"({"sessionId":1.5})", false, nullptr},
        {"u64 refuses 7.0", "takes_u64", R"({"sessionId":7.0})", false, nullptr},
        {"u64 refuses \"7\"", "takes_u64", R"({"sessionId":"7"})", false, nullptr},
        {"required null is invalid", "takes_u64", R"({"sessionId":null})", false, nullptr},
        {"snake case key is missing", "takes_u64", R"({"session_id":7})", false,
         R"("command takes_u64 missing required key sessionId")"},
        {"optional missing", "takes_optional_u64", R"({})", true, R"("absent")"},
        {"optional null", "takes_optional_u64", R"({"sessionId":null})", true, R"("absent")"},
        {"optional still typed", "takes_optional_u64", R"({"sessionId":"x"})", false, nullptr},
        {"unknown keys ignored", "takes_u64", R"({"sessionId":3,"extra":[1]})", true, "3"},
        {"first failing argument wins", "takes_two", R"({"second":"no"})", false,
         R"("command takes_two missing required key first")"},
        {"async decode and body", "takes_two", R"({"first":"a","second":true})", true, R"("a+")"},
        {"list of text", "takes_list", R"({"items":["a","b"]})", true, "2"},
        {"list refuses a number item", "takes_list", R"({"items":["a",1]})", false, nullptr},
        {"number takes a float", "takes_number", R"({"width":12.5})", true, "12.5"},
        {"body error passes through", "fails", R"({})", false, R"("body error")"},
        {"unknown command", "nope", R"({})", false, R"("command nope not found")"},
    };
    TableApp t;
    for (const auto& c : cases) {
        CallOutcome out = t.app.call("main", c.command, Json::parse(c.args));
        ASSERT_TRUE(out.answered) << c.name;
        EXPECT_EQ(out.ok, c.ok) << c.name << ": " << out.value.dump();
        // A null reply means the exact text is not fixed by the case; a failing one then goes to
        // the looser check below.
        if (c.reply) {
            EXPECT_EQ(out.value.dump(), c.reply) << c.name;
        }
        if (!c.ok && !c.reply && std::string(c.command) != "fails") {
            // Invalid-argument errors name the key and the command.
            const std::string text = out.value.get<std::string>();
            EXPECT_NE(text.find(c.command), std::string::npos) << c.name << ": " << text;
        }
    }
}

// The arguments claim to be the main window under two keys, yet the reply is "overlay", the label
// given to call(). Window checks can therefore rely on window_label.
TEST(CommandTable, CallerComesFromTheCallNotTheArguments) {
    TableApp t;
    CallOutcome out =
        t.app.call("overlay", "caller", Json{{"windowLabel", "main"}, {"label", "main"}});
    EXPECT_EQ(out.value, "overlay");
}

// Rows are added out of order on purpose. names() puts the three known ones in the table's fixed
// order, and test_row, which has no place in it, comes last.
TEST(CommandTable, RowsKeepTheFixedDispatchOrder) {
    CommandTable t;
    // A null body is enough here because names() is read and no row is run.
    auto row = [](const char* name) { return CommandRow{name, Run::sync, nullptr}; };
    t.add(row("restart_app"));
    t.add(row("test_row"));
    t.add(row("analytics_capture"));
    t.add(row("set_dictation_language"));
    EXPECT_EQ(t.names(), (std::vector<std::string>{"analytics_capture", "set_dictation_language",
                                                   "restart_app", "test_row"}));
}

TEST(CommandTable, RestartNeverReplies) {
    HeadlessApp app(shell::Hooks{.dispatch = [](shell::App& a, shell::CommandCall& call) {
        return with_smart_polish_handler(a, call);
    }});
    // No answer is expected, so the call uses up its whole timeout; 300 ms keeps the test short.
    CallOutcome out =
        app.call("main", "restart_app", Json::object(), std::chrono::milliseconds(300));
    // Silence alone could also mean a lost call, so the restart request is checked as well.
    EXPECT_FALSE(out.answered);
    EXPECT_TRUE(app.restart_requested());
}

}  // namespace
}  // namespace quendle::app
