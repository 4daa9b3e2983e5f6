/*
 * Checks which focused fields qn_text_target_capture accepts, against a simulated desktop. A test
 * builds a SimWorld, changes it, and then calls capture(), which goes through the C interface and
 * hands back the report and target details. The capture call takes no world as an argument, so the
 * world must be built and arranged before it. Besides the result codes, the tests read the
 * platform's call log to see what was asked of the system and how often.
 */
#include <gtest/gtest.h>

#include <functional>

#include "quendle/native/qn_text_insertion.h"
#include "sim_world.h"
#include "text_insertion/qn_environment.h"

namespace quendle::testing {
namespace {

// Both members start zeroed, so the zeros expected after a refusal are not leftovers from an
// earlier capture.
struct Captured {
    RawReport report{};
    TargetInfo info{};
};

Captured capture(std::int32_t policy = QN_POLICY_OTHER_PROCESSES) {
    Captured out;
    // A target must come back exactly when the code is QN_CODE_NONE. The handle is released before
    // returning, so callers compare copied values and own nothing; the release also runs after a
    // refusal, when the handle is expected to be null.
    qn_text_target* target = qn_text_target_capture(policy, &out.info, &out.report);
    EXPECT_EQ(target != nullptr, out.report.code == QN_CODE_NONE);
    qn_text_target_release(target);
    return out;
}

TEST(TextTargetCapture, DecidesWhetherTheFocusedFieldMayReceiveText) {
    struct Case {
        const char* name;
        std::function<void(SimWorld&)> arrange;
        std::int32_t code;
        // The table expects 1 for a recognised text field, 2 for the cases called compatible,
        // where no text field could be confirmed, and 0 for a refusal.
        std::int32_t capability;  // when captured
    };
    // Turns a change to the field's setup into an arrange step. `change` is captured by copy
    // because the step runs later, from the table. The new field replaces w.field, so the world's
    // handle names the element that has the focus.
    auto field = [](auto change) {
        return [change](SimWorld& w) {
            sim::FieldSetup setup;
            change(setup);
            w.field = w.platform.focus_field(w.editor, setup);
        };
    };
    const Case cases[] = {
        {"text field", [](SimWorld&) {}, QN_CODE_NONE, 1},
        {"our own application in front",
         [](SimWorld& w) { w.platform.set_frontmost(w.platform.own_pid()); }, QN_CODE_NO_TARGET, 0},
        {"no frontmost application", [](SimWorld& w) { w.platform.set_frontmost(std::nullopt); },
         QN_CODE_NO_TARGET, 0},
        {"no on-screen window", [](SimWorld& w) { w.platform.remove_windows(w.editor); },
         QN_CODE_NO_TARGET, 0},
        {"window of another layer only",
         [](SimWorld& w) {
             // The ordinary window has to go first, or the capture would still find it and the
             // window in layer 8 would decide nothing.
             w.platform.remove_windows(w.editor);
             w.platform.add_window(w.editor, 8);
         },
         QN_CODE_NO_TARGET, 0},
        {"password field", field([](sim::FieldSetup& s) { s.subrole = "AXSecureTextField"; }),
         QN_CODE_UNSAFE_TARGET, 0},
        {"read-only field", field([](sim::FieldSetup& s) { s.editable = false; }),
         QN_CODE_UNSAFE_TARGET, 0},
        {"disabled field", field([](sim::FieldSetup& s) { s.enabled = false; }),
         QN_CODE_UNSAFE_TARGET, 0},
        {"button", field([](sim::FieldSetup& s) { s.role = "AXButton"; }), QN_CODE_UNSAFE_TARGET,
         0},
        {"web area is compatible", field([](sim::FieldSetup& s) { s.role = "AXWebArea"; }),
         QN_CODE_NONE, 2},
        {"element without a role is compatible", field([](sim::FieldSetup& s) { s.role.reset(); }),
         QN_CODE_NONE, 2},
        {"no focused element is compatible", [](SimWorld& w) { w.platform.clear_focus(w.editor); },
         QN_CODE_NONE, 2},
        {"element in another window of the application",
         [](SimWorld& w) {
             // The first window's id is read before the second is added, while it is sure to be
             // the front one. The field then gets the focus in the second window and the first is
             // made the focused window, so element and window disagree.
             const std::uint32_t first = w.platform.front_window(w.editor);
             const std::uint32_t second = w.platform.add_window(w.editor);
             w.platform.focus_field(w.editor, {}, second);
             w.platform.set_focused_window(w.editor, first);
         },
         QN_CODE_FOCUS_DRIFT, 0},
        {"element in a renderer process seven generations down",
         [](SimWorld& w) {
             std::int32_t pid = w.editor;
             // Each turn starts a child of the previous process, so the element's owner is seven
             // steps below the editor. This is the deepest owner accepted; the next case adds one
             // step and must report drift.
             for (int i = 0; i < 7; ++i) pid = w.platform.add_process(pid);
             w.platform.focus_field(w.editor, {}, 0, pid);
         },
         QN_CODE_NONE, 1},
        {"element in a process eight generations down",
         [](SimWorld& w) {
             std::int32_t pid = w.editor;
             for (int i = 0; i < 8; ++i) pid = w.platform.add_process(pid);
             w.platform.focus_field(w.editor, {}, 0, pid);
         },
         QN_CODE_FOCUS_DRIFT, 0},
        {"element whose process cannot be read",
         [](SimWorld& w) { w.platform.set_element_pid_unreadable(w.field); }, QN_CODE_FOCUS_DRIFT,
         0},
        {"not trusted for accessibility", [](SimWorld& w) { w.platform.set_trusted(false); },
         QN_CODE_ACCESSIBILITY_DENIED, 0},
        {"may not post events", [](SimWorld& w) { w.platform.set_may_post_events(false); },
         QN_CODE_POST_EVENT_DENIED, 0},
        {"secure input on", [](SimWorld& w) { w.platform.set_secure_input(true); },
         QN_CODE_SECURE_INPUT, 0},
        {"frontmost application changes during the snapshot",
         [](SimWorld& w) {
             const std::int32_t other = w.platform.add_app(sim::AppSetup{"com.example.Other"});
             // The hook is tied to the second query for the frontmost application, so the first
             // one still sees the editor and the change falls inside the capture. `other` is
             // copied because the hook runs after this function has returned.
             w.platform.on_call("system.frontmost_application", 2,
                                [&w, other] { w.platform.set_frontmost(other); });
         },
         QN_CODE_NO_TARGET, 0},
    };
    for (const auto& c : cases) {
        // A fresh world for each case keeps windows, permissions and hooks from leaking into the
        // next one.
        SimWorld world;
        c.arrange(world);
        Captured got = capture();
        EXPECT_EQ(got.report.code, c.code) << c.name;
        // No text is sent by a capture, so the delivery stays 0 for accepted and refused fields
        // alike.
        EXPECT_EQ(got.report.delivery, 0) << c.name;
        EXPECT_EQ(got.info.capability, c.capability) << c.name;
        // An accepted target must name the frontmost process and its front window; a refused one
        // must not reveal a process.
        if (c.code == QN_CODE_NONE) {
            EXPECT_EQ(got.info.pid, world.platform.frontmost().value_or(0)) << c.name;
            EXPECT_EQ(got.info.window, world.platform.front_window(got.info.pid)) << c.name;
        } else {
            EXPECT_EQ(got.info.pid, 0) << c.name;
        }
    }
}

TEST(TextTargetCapture, PolicyOneAllowsOurOwnProcessAndOtherPoliciesAskNothing) {
    SimWorld world;
    // The same arrangement is refused with QN_CODE_NO_TARGET under the default policy in the table
    // above, so the policy alone makes the difference.
    world.platform.set_frontmost(world.platform.own_pid());
    EXPECT_EQ(capture(QN_POLICY_ANY_PROCESS).report.code, QN_CODE_NONE);

    SimWorld quiet;
    // The editor in this world would be a valid target, so the refusal comes from the policy value
    // 2. The empty call log shows that it is turned down before the system is asked anything.
    EXPECT_EQ(capture(2).report.code, QN_CODE_NO_TARGET);
    EXPECT_TRUE(quiet.platform.calls().empty());
}

TEST(TextTargetCapture, WaitsForAnElectronTreeOnlyOffTheMainThread) {
    struct Case {
        const char* name;
        int tree_delay;
        bool on_main;
        std::int32_t capability;
        // Reads of the focused element: the polls, then the application's and
        // the system-wide element's own read when the first fails.
        std::size_t focus_reads;
    };
    // With a delay of three, three polls fail, the fourth succeeds and one ordinary read follows:
    // 4 + 1 = 5. With twenty, all ten polls fail and both ordinary reads are tried: 12. On the
    // main thread there are no polls, and two reads are too few to outlast the delay, so the field
    // is only compatible.
    const Case cases[] = {
        {"tree built after three reads", 3, false, 1, 4 + 1},
        {"tree never ready within ten polls", 20, false, 2, 10 + 2},
        {"no waiting on the main thread", 3, true, 2, 0 + 2},
    };
    for (const auto& c : cases) {
        SimWorld world;
        sim::AppSetup electron;
        electron.bundle_id = "com.example.Chat";
        electron.electron = true;
        const std::int32_t pid = world.platform.add_app(electron);
        world.platform.set_frontmost(pid);
        world.platform.focus_field(pid, {});
        world.platform.set_accessibility_tree_delay(pid, c.tree_delay);
        Captured got;
        if (c.on_main) {
            // The call returns after the lambda has run on the main thread, so `got` is filled
            // before the checks below.
            world.main.run_on_main_sync([&] { got = capture(); });
        } else {
            got = capture();
        }
        EXPECT_EQ(got.report.code, QN_CODE_NONE) << c.name;
        EXPECT_EQ(got.info.capability, c.capability) << c.name;
        // Electron applications build their accessibility tree when this attribute is set. The
        // request is expected once even on the main thread, where nothing waits for the result.
        EXPECT_EQ(world.platform.call_count("ax.set_attribute:AXManualAccessibility"), 1u)
            << c.name;
        EXPECT_EQ(world.platform.call_count("ax.copy_attribute:AXFocusedUIElement"), c.focus_reads)
            << c.name;
    }
}

TEST(TextTargetCapture, FrameworkNamesMarkElectronApplications) {
    for (const char* entry : {"Electron Framework.framework", "Codex Framework.framework"}) {
        SimWorld world;
        sim::AppSetup app;
        app.bundle_id = "com.example.Wrapped";
        // The marker comes second, so a check of the first framework alone would miss it. Neither
        // the electron flag nor a telling bundle id is set, which leaves the framework name as the
        // clue.
        app.frameworks = {"Other.framework", entry};
        const std::int32_t pid = world.platform.add_app(app);
        world.platform.set_frontmost(pid);
        world.platform.focus_field(pid, {});
        // The result is not needed here; recognition shows in the attribute being set.
        capture();
        EXPECT_EQ(world.platform.call_count("ax.set_attribute:AXManualAccessibility"), 1u) << entry;
    }
}

}  // namespace
}  // namespace quendle::testing
