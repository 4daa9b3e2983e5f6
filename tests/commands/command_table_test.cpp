/*
 * Checks how a command call travels from dispatch through argument decoding and the row's body to
 * its reply. Small echo rows run in a headless application to show what decoding yields and which
 * error text comes back. Where timing matters, a queueing application holds the tasks, so a test
 * can look at the reply between two steps, and a recording reply counts the answers. The
 * application's real rows are then checked for their names, their order and whether they run at
 * once or hand a task over. A new or moved application command has to be entered in that list too.
 */
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "app/commands.h"
#include "shell/headless/headless_app.h"

namespace quendle::commands {
namespace {

using shell::headless::CallOutcome;
using shell::headless::HeadlessApp;

// An application handle whose run time only queues: a test runs each task
// when it chooses, or drops it. Everything else is inert.
class QueuedApp final : public shell::App {
  public:
    // Two queues keep a row's own asynchronous task apart from the blocking work that this task
    // may pass on.
    std::vector<std::function<void()>> async_tasks;
    std::vector<std::function<void()>> blocking_tasks;

    // Runs the oldest queued task of `tasks`.
    static void run_first(std::vector<std::function<void()>>& tasks) {
        // The task leaves the queue before it runs, because a running task may add to the same
        // vector and so move its elements. The queue must not be empty: front has no meaning then.
        auto task = std::move(tasks.front());
        tasks.erase(tasks.begin());
        task();
    }

    Result<void, std::string> emit(const std::string&, const Json&) override { return {}; }
    Result<void, std::string> emit_to(const std::string&, const std::string&,
                                      const Json&) override {
        return {};
    }
    // Handlers are not kept, so one handle value can serve for each call and unlisten has nothing
    // to undo.
    std::uint64_t listen(const std::string&, EventHandler) override { return 0; }
    void unlisten(std::uint64_t) override {}
    Result<void, std::string> create_window(const shell::WindowConfig&) override { return {}; }
    shell::WindowState window_state(const std::string&) override { return {}; }
    Result<void, std::string> show_window(const std::string&) override { return {}; }
    Result<void, std::string> hide_window(const std::string&) override { return {}; }
    Result<void, std::string> unminimize_window(const std::string&) override { return {}; }
    Result<void, std::string> focus_window(const std::string&) override { return {}; }
    Result<void, std::string> set_window_position(const std::string&, double, double) override {
        return {};
    }
    Result<void, std::string> set_window_size(const std::string&, double, double) override {
        return {};
    }
    Result<void, std::string> center_window(const std::string&) override { return {}; }
    shell::NativeWindow native_window(const std::string&) override { return {}; }
    shell::WindowState native_window_state(shell::NativeWindow) override { return {}; }
    Result<void, std::string> set_click_through(shell::NativeWindow, bool) override { return {}; }
    void show_notice(const shell::Notice&) override {}
    void hide_notice() override {}
    shell::Monitors monitors() override { return {}; }
    std::optional<shell::PointerState> pointer() override { return std::nullopt; }
    void on_monitors_changed(std::function<void()>) override {}
    // The test's thread passes for the main thread, and work posted to it runs before post_to_main
    // returns. Only the two spawn methods put anything off.
    bool on_main_thread() override { return true; }
    void post_to_main(std::function<void()> work) override { work(); }
    void add_repeating_timer(Millis, std::function<void()>) override {}
    // The queue owns the task until a test runs or drops it, and so keeps alive whatever the task
    // has captured.
    void spawn_async(std::function<void()> task) override {
        async_tasks.push_back(std::move(task));
    }
    void spawn_blocking(std::function<void()> work) override {
        blocking_tasks.push_back(std::move(work));
    }
    // Tests hand their calls straight to the dispatcher, so a call that arrives here is dropped.
    void invoke(shell::CommandCall) override {}
    void keep_event_log() override {}
    std::vector<std::pair<std::string, Json>> received_events(const std::string&) override {
        return {};
    }
    std::vector<std::string> page_listeners(const std::string&) override { return {}; }
    void exit() override {}
    void restart() override {}
};

// A row's kind under names that a test body (where Run is the test's own
// member) can use.
using Kind = Run;
constexpr Kind kSync = Run::sync;
constexpr Kind kAsync = Run::async;

// Counts the answers a call gets and keeps the last one.
struct RecordedReply final : shell::Reply {
    // A count rather than a flag: 0 shows that the call is still open, and 2 would reveal a second
    // answer that the other fields alone would hide.
    int answers = 0;
    // Says nothing until answers is at least 1, since false is also the starting value.
    bool ok = false;
    Json value;
    void resolve(Json v) override { answer(true, std::move(v)); }
    void reject(Json e) override { answer(false, std::move(e)); }
    // Resolving and rejecting share this path, so one of each would count as two answers.
    void answer(bool resolved, Json v) {
        ++answers;
        ok = resolved;
        value = std::move(v);
    }
};

// A table of test rows: each echoes what it decoded, so the reply shows the
// decoding result and a failing decode shows the shell's error.
CommandTable test_table() {
    CommandTable t;
    t.add({"takes_u64", Run::sync, [](CommandContext& c) -> CommandResult {
               // QUENDLE_TRY leaves the body with the decoding error, so the echo below is reached
               // only with a valid value.
               QUENDLE_TRY(id, c.args.required<std::uint64_t>("sessionId"));
               return Json(id);
           }});
    t.add({"takes_optional_u64", Run::sync, [](CommandContext& c) -> CommandResult {
               // A missing key and an explicit null both come out as no value, while a value of
               // the wrong type is still an error.
               QUENDLE_TRY(id, c.args.optional<std::uint64_t>("sessionId"));
               return id ? Json(*id) : Json("absent");
           }});
    t.add({"takes_two", Run::async, [](CommandContext& c) -> CommandResult {
               // The order of these two lines decides which error is reported when both arguments
               // are bad. The last character of the reply shows the flag: "a" with true gives
               // "a+".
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
    // Replies with the label carried by the call's context and never looks at the arguments.
    t.add({"caller", Run::sync,
           [](CommandContext& c) -> CommandResult { return Json(c.window_label); }});
    // This error comes from the body and not from decoding, so a test can see that it arrives
    // unchanged.
    t.add({"fails", Run::sync,
           [](CommandContext&) -> CommandResult { return make_err(Json("body error")); }});
    return t;
}

// The dispatch hook keeps a reference to table, so table is declared first: it is built before app
// and destroyed after it. A TableApp must not be copied or moved, or the hook would still point at
// the old table.
struct TableApp {
    CommandTable table = test_table();
    HeadlessApp app;
    TableApp() : app(hooks(table)) {}
    // Static, because it runs while app is still being built; it touches only the table passed in.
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
        // Kept as text because the spelling matters: 7 parses as an integer and 7.0 as a
        // floating-point number, and only the first is accepted as a u64.
        const char* args;
        bool ok;
        // With nullptr the exact wording is left open, and the test only asks that the error names
        // the command.
        const char* reply;  // exact JSON of the reply value
    };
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
        // The call goes through the hook like a page's call, so synchronous and asynchronous rows
        // are checked in the same way.
        CallOutcome out = t.app.call("main", c.command, Json::parse(c.args));
        ASSERT_TRUE(out.answered) << c.name;
        EXPECT_EQ(out.ok, c.ok) << c.name << ": " << out.value.dump();
        if (c.reply) {
            // The dump is JSON text, so a string reply carries its quotes: the reply a+ is
            // compared as "a+" with them.
            EXPECT_EQ(out.value.dump(), c.reply) << c.name;
        }
        if (!c.ok && !c.reply && std::string(c.command) != "fails") {
            // Invalid-argument errors name the key and the command.
            const std::string text = out.value.get<std::string>();
            EXPECT_NE(text.find(c.command), std::string::npos) << c.name << ": " << text;
        }
    }
}

// The arguments claim to come from main while the call comes from overlay. A page must not be able
// to choose the window it is taken for.
TEST(CommandTable, CallerComesFromTheCallNotTheArguments) {
    TableApp t;
    CallOutcome out =
        t.app.call("overlay", "caller", Json{{"windowLabel", "main"}, {"label", "main"}});
    EXPECT_EQ(out.value, "overlay");
}

TEST(CommandTable, RowsKeepTheFixedDispatchOrder) {
    CommandTable t;
    // Only the names are read here, so the rows can do without a body.
    auto row = [](const char* name) { return CommandRow{name, Run::sync, nullptr}; };
    t.add(row("restart_app"));
    t.add(row("test_row"));
    t.add(row("analytics_capture"));
    t.add(row("set_dictation_language"));
    // Known names come out in dispatch order, whatever order they were added in. The name test_row
    // has no place in that order, so it goes last although it was added second.
    EXPECT_EQ(t.names(), (std::vector<std::string>{"analytics_capture", "set_dictation_language",
                                                   "restart_app", "test_row"}));
}

TEST(CommandTable, BlockingWorkRepliesFromThePoolOnce) {
    struct Case {
        const char* name;
        // Gets the decoded text by reference and returns the reply, or throws, as one row does on
        // purpose.
        std::function<CommandResult(const std::string&)> work;
        bool run;  // false: the pool drops the task unrun
        bool ok;
        const char* reply;
    };
    const Case cases[] = {
        {"the work's value", [](const std::string& text) -> CommandResult { return Json(text); },
         true, true, R"("hello")"},
        {"the work's error",
         [](const std::string&) -> CommandResult { return make_err(Json("refused")); }, true, false,
         R"("refused")"},
        {"the work throws",
         [](const std::string&) -> CommandResult { throw std::runtime_error("worker died"); }, true,
         false, R"({"code":"internal"})"},
        {"the task is dropped unrun",
         [](const std::string& text) -> CommandResult { return Json(text); }, false, false,
         R"({"code":"internal"})"},
    };
    for (const auto& c : cases) {
        CommandTable table;
        // Capturing c by reference is enough because the row's body runs within this turn of the
        // loop.
        table.add({"blocking", commands::Run::async, [&c](CommandContext& ctx) -> CommandResult {
                       QUENDLE_TRY(text, ctx.args.required<std::string>("text"));
                       // The work and the text are copied into the closure because it runs after
                       // this body has returned. The last argument is the error sent when the work
                       // throws or is never run.
                       return reply_from_blocking_pool(
                           ctx, [work = c.work, text] { return work(text); },
                           Json{{"code", "internal"}});
                   }});
        QueuedApp app;
        auto reply = std::make_shared<RecordedReply>();
        // The reply is shared, so the test can still read it after the call and its tasks have let
        // go of it.
        shell::CommandCall call{"blocking", Json{{"text", "hello"}}, "main", reply};
        ASSERT_TRUE(table.dispatch(app, call)) << c.name;
        // This runs the row's body, which decodes the text and queues the blocking work without
        // answering.
        QueuedApp::run_first(app.async_tasks);
        // The run time's task is over; only the blocking work is left to answer.
        EXPECT_EQ(reply->answers, 0) << c.name;
        ASSERT_EQ(app.blocking_tasks.size(), 1u) << c.name;
        if (c.run) {
            QueuedApp::run_first(app.blocking_tasks);
        } else {
            // Dropping the closure has to answer the call by itself. Without that, a page would
            // wait for good on work the pool never ran.
            app.blocking_tasks.clear();
        }
        // Exactly one answer is due on each path: a value, an error, an exception or a dropped
        // task.
        EXPECT_EQ(reply->answers, 1) << c.name;
        EXPECT_EQ(reply->ok, c.ok) << c.name;
        EXPECT_EQ(reply->value.dump(), c.reply) << c.name;
    }
}

TEST(CommandTable, EachServedRowRunsWhereItsKindSays) {
    struct Row {
        const char* name;
        Kind run;
    };
    // Table rows in dispatch order; "set_smart_polish" is matched before the table.
    const Row rows[] = {
        {"analytics_capture", kSync},
        {"analytics_owner", kSync},
        {"analytics_set_context", kSync},
        {"analytics_set_enabled", kAsync},
        {"analytics_get_enabled", kSync},
        {"keyboard_permissions_granted", kSync},
        {"keyboard_permission_status", kSync},
        {"microphone_permission_status", kSync},
        {"request_keyboard_permissions", kSync},
        {"session_record_read", kSync},
        {"session_record_write", kSync},
        {"session_record_delete", kSync},
        {"set_native_dictation_gate", kSync},
        {"set_fn_capture_lease", kSync},
        {"begin_website_auth", kSync},
        {"complete_website_auth", kAsync},
        {"cancel_website_auth", kSync},
        {"reopen_website_auth", kAsync},
        {"get_valid_access_token", kAsync},
        {"get_desktop_account", kAsync},
        {"logout_desktop_session", kAsync},
        {"insert_first_dictation_original_text", kAsync},
        {"insert_focused_text", kAsync},
        {"show_dictation_board", kSync},
        {"hide_dictation_board", kSync},
        {"finish_native_dictation", kSync},
        {"cancel_native_dictation", kSync},
        {"get_dictation_state", kSync},
        {"get_capsule_dictation_state", kSync},
        {"native_overlay_hovered", kSync},
        {"capsule_result_is_saved", kSync},
        {"set_native_overlay_layout", kSync},
        {"copy_native_dictation_result", kSync},
        {"dismiss_native_dictation", kSync},
        {"request_native_overlay_action", kSync},
        {"ack_dictation_state", kSync},
        {"set_interaction_sounds", kSync},
        {"set_app_locale", kSync},
        {"get_app_locale", kSync},
        {"list_pending_dictation_results", kSync},
        {"open_dictation_recovery", kSync},
        {"list_native_input_devices", kSync},
        {"set_native_microphone", kSync},
        {"get_installation_device_id", kSync},
        {"ack_dictation_result", kSync},
        {"regenerate_dictation_result", kSync},
        {"set_dictation_api_base_url", kSync},
        {"set_dictation_language", kSync},
        {"set_dictation_provider", kSync},
        {"set_dictation_keyterms", kSync},
        {"set_dictation_output_locale", kSync},
        {"set_translation_target_language", kSync},
        {"open_tutorial_page", kSync},
        {"check_app_update", kAsync},
        {"open_update_download", kAsync},
        {"open_terms_of_service", kSync},
        {"open_privacy_policy", kSync},
        {"restart_app", kSync},
        {"open_input_monitoring_settings", kSync},
        {"open_shortcut_settings", kSync},
    };
    std::vector<std::string> served;
    for (const auto& row : rows) served.push_back(row.name);
    // Compares the whole list, so a command that is added, removed, renamed or moved fails here
    // until the rows above match.
    EXPECT_EQ(app::application_commands().names(), served);

    // A copy, because the extra command must not be part of the comparison with the table's names.
    std::vector<Row> every(std::begin(rows), std::end(rows));
    every.push_back({"set_smart_polish", kSync});
    for (const auto& row : every) {
        // Empty arguments: a synchronous row answers (mostly with a missing-argument
        // error) before dispatch returns; an asynchronous one only hands a task over.
        QueuedApp app;
        auto reply = std::make_shared<RecordedReply>();
        shell::CommandCall call{row.name, Json::object(), "main", reply};
        // Goes through the outer handler rather than the table, since set_smart_polish is answered
        // there.
        ASSERT_TRUE(app::with_smart_polish_handler(app, call)) << row.name;
        // Both halves are needed: the task is queued and nothing has been answered yet. A row such
        // as restart_app, which does not answer at all, still counts as synchronous because it
        // queues nothing. Queued tasks are not run here.
        const bool handed_over = app.async_tasks.size() == 1 && reply->answers == 0;
        EXPECT_EQ(handed_over, row.run == kAsync) << row.name;
    }
}

TEST(CommandTable, RestartNeverReplies) {
    HeadlessApp app(shell::Hooks{.dispatch = [](shell::App& a, shell::CommandCall& call) {
        return app::with_smart_polish_handler(a, call);
    }});
    // No answer will come, so the wait is cut to 300 ms to keep the test from hanging on it.
    CallOutcome out =
        app.call("main", "restart_app", Json::object(), std::chrono::milliseconds(300));
    EXPECT_FALSE(out.answered);
    // Shows that the command did run, and that the missing answer is not just a lost call.
    EXPECT_TRUE(app.restart_requested());
}

}  // namespace
}  // namespace quendle::commands
