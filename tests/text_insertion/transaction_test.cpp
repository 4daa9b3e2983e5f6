/*
 * Runs the whole guarded insertion through its C interface against a simulated system, then checks
 * the report, the pasteboard, the posted keys and the field. A case arranges the world, captures
 * the target, scripts what happens later and inserts; the order matters, because the insertion is
 * judged against what the capture saw. The pasteboard is only borrowed. The old items come back
 * when the paste is verified or was not sent, the text stays when the outcome is unconfirmed, and
 * a copy made by another program in the meantime is kept.
 */
#include <gtest/gtest.h>

#include <functional>

#include "quendle/native/qn_text_insertion.h"
#include "sim_world.h"

namespace quendle::testing {
namespace {

// What the pasteboard should hold after the transaction.
enum class Clip { untouched, restored, ours, other, empty };

// Context for ask(). It counts the checks, so that a case can answer by their position.
struct Check {
    std::function<bool(int call)> answer;
    int calls = 0;
};

// The context must be a Check that outlives the insertion. The count goes up before the answer is
// taken, so the first check is call 1. Returning 1 lets the insertion go on and 0 cancels it.
int32_t ask(void* context) {
    auto* check = static_cast<Check*>(context);
    return check->answer(++check->calls) ? 1 : 0;
}

// One item with a single plain-text entry. As the world's saved clipboard also has an HTML entry,
// a comparison with this fails if that entry is left behind.
std::vector<qn::PasteboardItem> plain(const std::string& text) {
    return {qn::PasteboardItem{{{sim::kPlainTextType, text}}}};
}

// Compares the number, order and entries of the items. The change count is no part of it, since
// restored items are equal even though writes took place.
bool same_items(const std::vector<qn::PasteboardItem>& a,
                const std::vector<qn::PasteboardItem>& b) {
    // Must come first, because the loop indexes b by the size of a.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].entries != b[i].entries) return false;
    }
    return true;
}

TEST(GuardedInsertion, RunsTheTransactionAgainstAScriptedSystem) {
    using W = SimWorld;
    struct Case {
        const char* name;
        std::function<void(W&)> arrange;  // before the capture
        std::function<void(W&)> script;   // after the capture
        std::string text;
        // In the order delivery, code, method, status: {0, 8, 1, 0} is not sent, clipboard failed,
        // Command-V.
        RawReport expected;
        Clip clip;
        bool keystroke;
        // May be right although the report is unconfirmed. An unreadable field does end as "Hi
        // there", and "there" pasted over a selected "there" leaves no change to see, so both
        // cases expect {1, 11, 1, 0}.
        std::string field_after;
        // The default never cancels. A no at call 1 comes before a method is chosen and reports
        // method 0. At call 2 the method is Command-V but the pasteboard is still untouched. At
        // call 3 the pasteboard must hold its old items again and no key may have been posted.
        std::function<bool(int)> is_current = [](int) { return true; };
    };
    auto none = [](W&) {};
    // Turns a change to a FieldSetup into an arrange step. The change is copied into the returned
    // lambda, which runs later, in the loop.
    auto field = [](auto change) {
        return [change](W& w) {
            sim::FieldSetup setup;
            setup.value = "Hi ";
            change(setup);
            // Stored back in the world, so that the final check reads this field and not the one
            // it replaced.
            w.field = w.platform.focus_field(w.editor, setup);
        };
    };
    // An empty layout rules out Command-V. The insertion then uses the Paste menu if there is one,
    // or sets the value in the system application; the editor without a menu gets code 9, with
    // nothing sent.
    auto no_v_key = [](W& w) { w.platform.set_command_layout({}); };
    auto other_copies = [](W& w) { w.platform.copy_text("other"); };
    // Ties an action to a platform call and so places it at an exact point of the transaction:
    // item_types falls in the save, create_source just before the keystroke, and release after it.
    auto on = [](const char* call, std::function<void(W&)> action) {
        return [call, action](W& w) { w.platform.on_call(call, 1, [&w, action] { action(w); }); };
    };
    auto empty_clipboard = [](W& w) { w.platform.clear_pasteboard(); };
    auto paste_menu = [](W& w) { w.platform.add_paste_menu(w.editor); };
    auto focus_moves = [](W& w) {
        // The application is added at once but comes to the front only when the event source is
        // created, after the earlier checks have passed.
        const std::int32_t other = w.platform.add_app(sim::AppSetup{"com.example.Other"});
        w.platform.on_call("keyboard.create_source", 1,
                           [&w, other] { w.platform.set_frontmost(other); });
    };
    // clang-format off
    const Case cases[] = {
        {"verified by Command-V", none, none, "there", {2, 0, 1, 0}, Clip::restored, true, "Hi there"},
        {"blank text", none, none, " \n\t ", {0, 1, 0, 0}, Clip::untouched, false, "Hi "},
        {"two lines into a terminal", [](W& w) { w.open_app("com.apple.Terminal"); }, none, "ls\nrm -r x",
         {0, 10, 0, 0}, Clip::untouched, false, ""},
        {"one line into a terminal", [](W& w) { w.open_app("com.apple.Terminal"); }, none, "ls -l",
         {2, 0, 1, 0}, Clip::restored, true, "ls -l"},
        {"another program copies during the save", none, on("pasteboard.item_types", other_copies), "there",
         {0, 8, 1, 0}, Clip::other, false, "Hi "},
        {"another program copies before the keystroke", none, on("keyboard.create_source", other_copies), "there",
         {0, 8, 1, 0}, Clip::other, false, "Hi "},
        {"another program copies after the keystroke", none, on("keyboard.release", other_copies), "there",
         {2, 0, 1, 0}, Clip::other, true, "Hi there"},
        {"focus drifts at the last check", none, focus_moves, "there", {0, 6, 1, 0}, Clip::restored, false, "Hi "},
        {"focus drifts with an empty clipboard", empty_clipboard, focus_moves, "there", {0, 6, 1, 0}, Clip::empty,
         false, "Hi "},
        {"verified with an empty clipboard", empty_clipboard, none, "there", {2, 0, 1, 0}, Clip::empty, true,
         "Hi there"},
        {"field never reacts", field([](auto& s) { s.reaction = sim::Reaction::never; }), none, "there",
         {1, 11, 1, 0}, Clip::ours, true, "Hi "},
        {"field reacts within 400 ms", field([](auto& s) { s.reaction = sim::Reaction::late; s.delay = Millis(100); }),
         none, "there", {2, 0, 1, 0}, Clip::restored, true, "Hi there"},
        {"field reacts after 400 ms", field([](auto& s) { s.reaction = sim::Reaction::late; s.delay = Millis(1000); }),
         none, "there", {1, 11, 1, 0}, Clip::ours, true, "Hi "},
        {"other text lands", field([](auto& s) { s.reaction = sim::Reaction::other_text; s.other_text = "thore"; }),
         none, "there", {1, 11, 1, 0}, Clip::ours, true, "Hi thore"},
        {"field value unreadable", field([](auto& s) { s.value_readable = false; }), none, "there", {1, 11, 1, 0},
         Clip::ours, true, "Hi there"},
        {"text equals the selection it replaces", field([](auto& s) { s.value = "there"; s.selection = qn::AXRange{0, 5}; }),
         none, "there", {1, 11, 1, 0}, Clip::ours, true, "there"},
        {"no key types v: Paste menu", paste_menu, no_v_key, "there", {2, 0, 2, 0}, Clip::restored, false, "Hi there"},
        {"Paste menu press fails", paste_menu,
         [](W& w) { w.platform.set_command_layout({}); w.platform.fail("ax.perform_action:AXPress", -1, qn::kAXErrorCannotComplete); },
         "there", {1, 11, 2, qn::kAXErrorCannotComplete}, Clip::ours, false, "Hi "},
        {"no key, no menu, system application: set-value", [](W& w) { sim::FieldSetup s; s.value = "Hi "; w.open_app("com.apple.TextEdit", s); },
         no_v_key, "there", {2, 0, 3, 0}, Clip::restored, false, "Hi there"},
        {"no key, no menu, other application", none, no_v_key, "there", {0, 9, 0, 0}, Clip::untouched, false, "Hi "},
        {"canceled before anything", none, none, "there", {0, 12, 0, 0}, Clip::untouched, false, "Hi ",
         [](int) { return false; }},
        {"canceled between method choice and saving", none, none, "there", {0, 12, 1, 0}, Clip::untouched, false,
         "Hi ", [](int call) { return call < 2; }},
        {"canceled at the boundary", none, none, "there", {0, 12, 1, 0}, Clip::restored, false, "Hi ",
         [](int call) { return call < 3; }},
        {"saving fails", none, [](W& w) { w.platform.fail("pasteboard.item_data", 1); }, "there", {0, 8, 1, 0},
         Clip::untouched, false, "Hi "},
        {"writing fails", none, [](W& w) { w.platform.fail("pasteboard.set_string", 1); }, "there", {0, 8, 1, 0},
         Clip::restored, false, "Hi "},
        {"keystroke cannot be made", none, [](W& w) { w.platform.fail("keyboard.create_key_event", 1); }, "there",
         {0, 9, 1, 0}, Clip::restored, false, "Hi "},
    };
    // clang-format on
    for (const auto& c : cases) {
        SimWorld world;
        c.arrange(world);
        qn_text_target* target =
            qn_text_target_capture(QN_POLICY_OTHER_PROCESSES, nullptr, nullptr);
        ASSERT_NE(target, nullptr) << c.name;
        c.script(world);
        // Taken after the script, so that its direct changes are not blamed on the insertion.
        // Actions tied to a call have not run yet and do show up as a difference.
        const sim::PasteboardState before = world.platform.pasteboard();
        Check check{c.is_current};
        const RawReport got = qn_text_target_insert_guarded(target, c.text.c_str(), ask, &check);
        qn_text_target_release(target);

        EXPECT_EQ(got.delivery, c.expected.delivery) << c.name;
        EXPECT_EQ(got.code, c.expected.code) << c.name;
        EXPECT_EQ(got.method, c.expected.method) << c.name;
        // A failed menu press passes on its own accessibility error here, and its delivery is
        // unconfirmed rather than not sent.
        EXPECT_EQ(got.ax_status, c.expected.ax_status) << c.name;
        const sim::PasteboardState after = world.platform.pasteboard();
        switch (c.clip) {
            // Stricter than restored: the change count must stand still too, so even a write that
            // was put back would fail.
            case Clip::untouched:
                EXPECT_EQ(after.change_count, before.change_count) << c.name;
                EXPECT_TRUE(same_items(after.items, before.items)) << c.name;
                break;
            case Clip::restored:
                EXPECT_TRUE(same_items(after.items, before.items)) << c.name;
                break;
            // The text has to stay because the field may still read it. With a delay of 1000 ms
            // the wait ends at 400 ms, and restoring then would make the late paste insert the old
            // clipboard.
            case Clip::ours:
                EXPECT_TRUE(same_items(after.items, plain(c.text))) << c.name;
                break;
            // Neither the old items nor the inserted text may replace what the other program
            // copied.
            case Clip::other:
                EXPECT_TRUE(same_items(after.items, plain("other"))) << c.name;
                break;
            // An empty pasteboard has no items to put back, so restoring it means removing the
            // text.
            case Clip::empty:
                EXPECT_TRUE(after.items.empty()) << c.name;
                break;
        }
        EXPECT_EQ(!world.platform.posted_keys().empty(), c.keystroke) << c.name;
        // An empty field_after skips this check. If the field no longer exists, value_or supplies
        // a default state to compare, so the optional is never read while empty.
        if (!c.field_after.empty()) {
            EXPECT_EQ(world.platform.field(world.field).value_or(sim::FieldState{}).value,
                      c.field_after)
                << c.name;
        }
    }
}

TEST(GuardedInsertion, PlainTextCopy) {
    SimWorld world;
    const sim::PasteboardState before = world.platform.pasteboard();
    // Null, empty text and bytes that are not UTF-8 (0xff occurs in no valid sequence) all give
    // -1, and the unchanged count shows that they are refused before any write.
    EXPECT_EQ(qn_native_copy_text(nullptr), -1);
    EXPECT_EQ(qn_native_copy_text(""), -1);
    EXPECT_EQ(qn_native_copy_text("\xff\xfe"), -1);
    EXPECT_EQ(world.platform.pasteboard().change_count, before.change_count);
    EXPECT_EQ(qn_native_copy_text("café"), 0);
    // Unlike an insertion, a plain copy keeps the pasteboard: the saved items are gone, HTML
    // included.
    EXPECT_TRUE(same_items(world.platform.pasteboard().items, plain("café")));
    // Set up only now, so that the copy above succeeds. The text "x" is valid and gets as far as
    // the write, whose failure gives -2 instead of -1.
    world.platform.fail("pasteboard.set_string", 1);
    EXPECT_EQ(qn_native_copy_text("x"), -2);
}

}  // namespace
}  // namespace quendle::testing
