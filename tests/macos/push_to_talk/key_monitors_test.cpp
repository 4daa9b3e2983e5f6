/*
 * Runs the keyboard monitors on real threads against a simulated platform and a manual virtual
 * clock, then checks the events, debug lines, event taps and status byte that result. A test
 * starts monitors on its own MonitorStand, waits with eventually until their threads are parked on
 * the clock, and then advances time. That order matters: time advanced before a thread has begun
 * its wait would not count towards the delay under test. Delays are probed by stopping 1 ms short
 * and then adding that millisecond. Table rows build a new stand, so no state passes between them.
 */
#include "macos/push_to_talk/key_monitors.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "macos/push_to_talk/keyboard_permissions.h"
#include "monitor_stand.h"

namespace quendle::macos {
namespace {

using testing::eventually;
using testing::MonitorStand;
using Lines = std::vector<std::string>;
using Taps = std::vector<std::pair<bool, bool>>;  // (active filter, enabled)

// Reduces the platform's taps to plain pairs so that a test can compare the whole list at once. An
// empty list means no tap exists, which differs from a tap that is present but not enabled.
Taps taps(sim::Platform& platform) {
    Taps out;
    for (const auto& tap : platform.event_taps()) out.emplace_back(tap.active_filter, tap.enabled);
    return out;
}

// Debug lines written while `body` runs, including the monitors' threads.
std::string debug_lines(const std::function<void()>& body) {
    // Variable and capture span the body alone, so the result holds what was written in between. A
    // failed ASSERT inside the body returns from that lambda, not from here, so the capture still
    // ends and the variable is still removed.
    setenv("QUENDLE_DEBUG", "", 1);
    ::testing::internal::CaptureStderr();
    body();
    std::string lines = ::testing::internal::GetCapturedStderr();
    unsetenv("QUENDLE_DEBUG");
    return lines;
}

// Searches with the prefix and the newline included, so the text has to end where the line ends.
// "iohid: refresh" alone would not match a line that goes on with device counts.
bool has_line(const std::string& lines, const std::string& line) {
    return lines.find("[quendle] " + line + "\n") != std::string::npos;
}

std::uint8_t status(MonitorStand& stand) {
    return stand.iohid_status.load();
}

TEST(KeyMonitors, TheTapIsUnavailableEvery2sUntilInputMonitoringIsGranted) {
    MonitorStand stand;
    stand.platform.set_input_monitoring(sim::PermissionState::denied);
    stand.monitors.start_event_tap();
    const std::string unavailable = "keyboard-listener-unavailable";
    // Both halves are needed: the event shows that the attempt failed, and the waiting clock shows
    // that the thread has reached its retry delay. With the event alone, the advance below could
    // run before the delay starts.
    ASSERT_TRUE(eventually([&] { return stand.count(unavailable) == 1 && stand.clock.waiting(); }));
    stand.clock.advance(Millis(1999));
    EXPECT_EQ(stand.count(unavailable), 1u);
    stand.clock.advance(Millis(1));
    ASSERT_TRUE(eventually([&] { return stand.count(unavailable) == 2 && stand.clock.waiting(); }));
    EXPECT_TRUE(taps(stand.platform).empty());

    // The grant comes while the thread sits in its third delay, so the clock has to move another
    // full 2000 ms before the retry that finds it.
    stand.platform.set_input_monitoring(sim::PermissionState::granted);
    stand.clock.advance(Millis(2000));
    ASSERT_TRUE(eventually([&] { return !taps(stand.platform).empty(); }));
    EXPECT_EQ(taps(stand.platform), (Taps{{true, true}}));
    // The attempt that succeeds adds no event, so the count stays at the two failures.
    EXPECT_EQ(stand.count(unavailable), 2u);
}

TEST(KeyMonitors, ADisabledTapRestartsAfter100msWithTheTrustOfThen) {
    struct Row {
        const char* name;
        std::function<void(sim::Platform&)> disable;
        Lines events;
        // Taps expected once the restart has been tried. The first flag follows the accessibility
        // trust at that moment, not the trust the old tap was created with: {false, true} after
        // the revocation, {true, true} after a mere timeout.
        Taps after;
    };
    const Row rows[] = {
        {"accessibility revoked: disabled by user input, listen-only next",
         [](sim::Platform& p) { p.set_accessibility(sim::PermissionState::denied); },
         {"shortcut-state(interrupted,-)", "keyboard-listener-restarting"},
         {{false, true}}},
        {"disabled by timeout: an active filter again",
         [](sim::Platform& p) { p.disable_event_taps(true); },
         {"shortcut-state(interrupted,-)", "keyboard-listener-restarting"},
         {{true, true}}},
        {"input monitoring revoked: no tap until it is back",
         [](sim::Platform& p) { p.set_input_monitoring(sim::PermissionState::denied); },
         {"shortcut-state(interrupted,-)", "keyboard-listener-restarting",
          "keyboard-listener-unavailable"},
         {}},
    };
    for (const Row& row : rows) {
        MonitorStand stand;
        stand.monitors.start_event_tap();
        // The active tap has to exist before the row disables it; otherwise the row would test a
        // first start instead of a restart.
        ASSERT_TRUE(eventually([&] {
            return taps(stand.platform) == Taps{{true, true}};
        })) << row.name;
        row.disable(stand.platform);
        ASSERT_TRUE(eventually([&] {
            return stand.count("keyboard-listener-restarting") == 1 && stand.clock.waiting();
        })) << row.name;
        EXPECT_TRUE(taps(stand.platform).empty()) << row.name;
        stand.clock.advance(Millis(99));
        EXPECT_TRUE(taps(stand.platform).empty()) << row.name;
        stand.clock.advance(Millis(1));
        // In the last row the tap list is empty before and after the restart, so the list alone
        // proves nothing there. The number of events does: the third one appears when the new
        // attempt fails.
        ASSERT_TRUE(eventually([&] {
            return taps(stand.platform) == row.after && stand.events().size() == row.events.size();
        })) << row.name;
        EXPECT_EQ(stand.events(), row.events) << row.name;
    }
}

TEST(KeyMonitors, TheIohidMonitorReportsItsStatusAndReadiness) {
    struct Row {
        const char* name;
        std::function<void(sim::Platform&)> setup;
        IohidStatus status;
        // Rows that fail to open list the event sent at once; the others list the one that needs
        // the later timer.
        Lines events;  // once a second has passed after opening
        const char* line;
    };
    const Row rows[] = {
        {"a keyboard with an Fn element",
         [](sim::Platform&) {},
         IohidStatus::ready,
         {"fn-hid-listener-ready"},
         "iohid: refresh -> devices=1 fn_elements=1 ready=true"},
        {"no keyboard with an Fn element: ready all the same",
         [](sim::Platform& p) {
             p.remove_keyboards();
             p.add_keyboard(false);
         },
         IohidStatus::no_fn_element,
         {"fn-hid-listener-ready"},
         "iohid: refresh -> devices=0 fn_elements=0 ready=false"},
        {"an Fn element whose value cannot be read counts as none",
         [](sim::Platform& p) { p.fail("hid.device_get_value"); },
         IohidStatus::no_fn_element,
         {"fn-hid-listener-ready"},
         "iohid: refresh -> devices=0 fn_elements=0 ready=false"},
        {"the manager cannot be created",
         [](sim::Platform& p) { p.fail("hid.manager_create"); },
         IohidStatus::unavailable,
         {"fn-hid-listener-unavailable"},
         "iohid: manager create failed"},
        {"the manager cannot be opened without input monitoring",
         [](sim::Platform& p) { p.set_input_monitoring(sim::PermissionState::denied); },
         IohidStatus::unavailable,
         {"fn-hid-listener-unavailable(-536870174)"},
         "iohid: open result=-536870174"},
    };
    for (const Row& row : rows) {
        MonitorStand stand;
        // The row changes the platform before the monitor starts, because the status and the debug
        // line under test come from opening the manager and its first look at the keyboards.
        row.setup(stand.platform);
        std::string lines = debug_lines([&] {
            stand.monitors.start_iohid_monitor();
            // Two outcomes end the wait: a monitor that opened is parked on the clock, and one
            // that could not open has left its thread, so nothing is running. The status must
            // match too, whichever it is.
            ASSERT_TRUE(eventually([&] {
                return status(stand) == static_cast<std::uint8_t>(row.status) &&
                       (stand.clock.waiting() == 1 || stand.monitors.running() == 0);
            })) << row.name;
        });
        EXPECT_TRUE(has_line(lines, row.line)) << row.name << "\n" << lines;
        if (stand.monitors.running() > 0) {
            // Open: the first refresh after 300 ms, "ready" a second later.
            stand.clock.advance(Millis(300));
            // Moving on before the "ready" timer is scheduled would start its second too late, and
            // the 999 ms and 1 ms steps would miss the edge.
            ASSERT_TRUE(eventually([&] { return stand.clock.pending_timers() == 1; })) << row.name;
            stand.clock.advance(Millis(999));
            EXPECT_EQ(stand.count("fn-hid-listener-ready"), 0u) << row.name;
            stand.clock.advance(Millis(1));
        }
        // Read without a wait, so the "ready" event must be out by the time advance returns. Rows
        // that never opened skipped the block above and already have their event.
        EXPECT_EQ(stand.events(), row.events) << row.name;
        EXPECT_EQ(status(stand), static_cast<std::uint8_t>(row.status)) << row.name;
    }
}

TEST(KeyMonitors, AKeyboardArrivingRefreshesTheFnElements) {
    MonitorStand stand;
    stand.platform.remove_keyboards();
    stand.platform.add_keyboard(false);
    stand.monitors.start_iohid_monitor();
    ASSERT_TRUE(eventually([&] {
        return status(stand) == static_cast<std::uint8_t>(IohidStatus::no_fn_element) &&
               stand.clock.waiting();
    }));
    stand.clock.advance(Millis(300));
    // The pending timer shows that the first refresh is over, and the waiting thread that the
    // monitor is in its loop again. The keyboard added next is therefore a late arrival, not part
    // of that refresh.
    ASSERT_TRUE(eventually(
        [&] { return stand.clock.pending_timers() == 1 && stand.clock.waiting() == 1; }));
    stand.platform.add_keyboard(true);
    // The running monitor notices the new keyboard within 4 ms of virtual time, without being
    // started again.
    stand.clock.advance(Millis(4));
    ASSERT_TRUE(
        eventually([&] { return status(stand) == static_cast<std::uint8_t>(IohidStatus::ready); }));
}

TEST(KeyMonitors, WithEverythingGrantedTheStatusWordReads1120) {
    MonitorStand stand;
    stand.monitors.start_iohid_monitor();
    // The word takes in the IOHID status, which the monitor's thread stores, so it must have been
    // stored before the word is built.
    ASSERT_TRUE(
        eventually([&] { return status(stand) == static_cast<std::uint8_t>(IohidStatus::ready); }));
    const std::uint32_t word = keyboard_permission_status(stand.iohid_status);
    // Takes the word apart from the lowest byte up: 1, 1, 2 and 0 stand for the value 0x00020101.
    // A shift binds tighter than &, so the masks need no parentheses.
    EXPECT_EQ(Lines({std::to_string(word & 0xFF), std::to_string(word >> 8 & 0xFF),
                     std::to_string(word >> 16 & 0xFF), std::to_string(word >> 24)}),
              Lines({"1", "1", "2", "0"}));
}

TEST(KeyMonitors, AMonitorThatCannotStartLeavesTheOthersRunning) {
    struct Row {
        const char* thread;
        const char* line;
        Lines events;
        IohidStatus status;
    };
    const Row rows[] = {
        {"quendle-fn-listener",
         "failed to start fn listener thread",
         {"keyboard-listener-unavailable"},
         IohidStatus::ready},
        {"quendle-fn-state-poller",
         "failed to start fn state poller thread",
         {},
         IohidStatus::ready},
        {"quendle-iohid-fn-listener",
         "failed to start IOHID fn listener thread",
         {"fn-hid-listener-unavailable"},
         IohidStatus::unavailable},
    };
    for (const Row& row : rows) {
        MonitorStand stand;
        stand.spawner.refuse(row.thread);
        const std::string lines = debug_lines([&] {
            stand.monitors.start();
            // Three threads are asked for and one is refused, which leaves two running.
            ASSERT_TRUE(eventually([&] { return stand.monitors.running() == 2; })) << row.thread;
        });
        EXPECT_TRUE(has_line(lines, row.line)) << row.thread << "\n" << lines;
        EXPECT_TRUE(has_line(lines, "install: listen_event=true ax_trusted=true")) << row.thread;
        // The refused name is in the list as well, and the names after it still follow, so one
        // failure does not cut the start sequence short.
        EXPECT_EQ(stand.spawner.asked(), Lines({"quendle-fn-listener", "quendle-fn-state-poller",
                                                "quendle-iohid-fn-listener"}))
            << row.thread;
        // The IOHID row expects "unavailable" although its thread never ran, so the status has to
        // be set on the path that handles the failed start.
        ASSERT_TRUE(eventually([&] {
            return status(stand) == static_cast<std::uint8_t>(row.status);
        })) << row.thread;
        // The clock stands still in this test, so the delayed "ready" event of a healthy IOHID
        // monitor is missing from the expected lists.
        EXPECT_EQ(stand.events(), row.events) << row.thread;
    }
}

TEST(KeyMonitors, AnAppKitMonitorNotInstalledIsADebugLine) {
    MonitorStand stand;
    stand.platform.fail("appkit.add_global_monitor");
    const std::string lines = debug_lines([&] { stand.monitors.install_appkit_monitors(); });
    // Compares the whole output, so a further debug line from the install would fail the test as
    // well.
    EXPECT_EQ(lines, "[quendle] appkit: monitor install failed\n");
}

TEST(KeyMonitors, EveryFnSourceSeesAPressButOnlyTheTapDrivesIt) {
    MonitorStand stand;
    // A listen-only tap passes the Fn events on to AppKit.
    stand.platform.set_trusted(false);
    stand.monitors.start();
    ASSERT_TRUE(eventually([&] { return !taps(stand.platform).empty(); }));
    ASSERT_TRUE(eventually([&] { return stand.clock.waiting() == 2; }));  // poller, IOHID
    stand.clock.advance(Millis(300));  // into the IOHID poll loop
    ASSERT_TRUE(eventually(
        [&] { return stand.clock.pending_timers() == 1 && stand.clock.waiting() == 2; }));
    stand.clock.advance(Millis(1000));  // "ready"
    ASSERT_TRUE(eventually([&] { return stand.clock.waiting() == 2; }));

    const std::string lines = debug_lines([&] {
        // The counts are taken before the press, so a higher count afterwards proves that the
        // pollers ran with the key already down.
        const std::size_t polls = stand.platform.call_count("keys.key_state");
        const std::size_t runs = stand.platform.call_count("runloop.run_for");
        ASSERT_TRUE(stand.platform.press_key("fn"));
        stand.clock.advance(Millis(8));
        ASSERT_TRUE(eventually([&] {
            return stand.platform.call_count("keys.key_state") > polls &&
                   stand.platform.call_count("hid.element_usage") == 1 &&
                   stand.platform.call_count("runloop.run_for") > runs &&
                   stand.clock.waiting() == 3;  // the poller, IOHID and the press's grace
        }));
    });
    for (const char* line :
         {"tap: fn event_type=12 keycode=63 secondary_fn=true flags=0x800000",
          "emit_shortcut_state: shortcut=Fn active=true reason=none owner=native",
          "appkit: fn keycode=63 pressed=true", "cgs-poller: pressed=true",
          "iohid-callback: value=1 pressed=true", "iohid-poll: pressed=true"}) {
        EXPECT_TRUE(has_line(lines, line)) << line << "\n" << lines;
    }
    // Five sources logged the press, yet there is one press event. If a second source drove the
    // machine, another shortcut-state would show up here.
    EXPECT_EQ(stand.events(), (Lines{"fn-hid-listener-ready", "shortcut-state(press,native)",
                                     "fn-capture-active(event-tap)"}));
}

}  // namespace
}  // namespace quendle::macos
