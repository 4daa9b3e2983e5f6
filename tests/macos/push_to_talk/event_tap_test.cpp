/*
 * Feeds hand-made keyboard events to the event tap's handler and checks four results: whether each
 * event is passed on, which events the application emits, the state the push-to-talk machine ends
 * in, and whether the overlay shows. Each row runs on a new stand, so nothing carries over from
 * one row to the next. The handler is called directly, in the order of the steps. Some steps only
 * move a key on the simulated keyboard, because the handler also consults that state for Left
 * Shift.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor_stand.h"

namespace quendle::macos {
namespace {

using testing::MonitorStand;
using Lines = std::vector<std::string>;

constexpr std::uint64_t kFn = QN_EVENT_FLAG_SECONDARY_FN;
constexpr std::uint64_t kShift = QN_EVENT_FLAG_SHIFT;
constexpr std::uint32_t kDown = QN_EVENT_KEY_DOWN;
constexpr std::uint32_t kUp = QN_EVENT_KEY_UP;
constexpr std::uint32_t kFlags = QN_EVENT_FLAGS_CHANGED;
// Right Shift and the left arrow stand for keys that interfere with a held Fn without forming a
// chord.
constexpr std::uint16_t kRightShift = 60;
constexpr std::uint16_t kLeftArrow = 123;

// One thing that happens to the tap: an event it is handed (and whether it
// should keep it), or a key moving on the simulated keyboard first (the
// Left Shift chord reads the key's own state).
struct Step {
    // The first four members describe an event for the tap. They are ignored when one of the
    // hardware members is set, as such a step hands the tap nothing.
    std::uint32_t type = 0;
    std::uint16_t key = 0;
    std::uint64_t flags = 0;
    // The answer expected from the handler: true lets the event travel on, false drops it.
    bool keep = true;
    const char* hardware_press = nullptr;
    const char* hardware_release = nullptr;
};

// A modifier key has no down or up type of its own. Press and release are both flags-changed
// events for the same key, and only the Fn flag tells them apart. The tap drops both, whoever owns
// Fn.
Step fn_down() {
    return {kFlags, kFnKeyCode, kFn, false};
}
Step fn_up() {
    return {kFlags, kFnKeyCode, 0, false};
}
Step event(std::uint32_t type, std::uint16_t key, std::uint64_t flags, bool keep) {
    return {type, key, flags, keep};
}
// Moves the key without telling the tap. A row that wants the tap to notice must follow it with a
// flags-changed event.
Step press(const char* key) {
    Step s;
    s.hardware_press = key;
    return s;
}
Step release(const char* key) {
    Step s;
    s.hardware_release = key;
    return s;
}

// The machine as the steps left it.
std::string machine(const PushToTalk& p) {
    // One line of text for the whole state, so a failed row shows every value at once. No
    // recording prints as a dash and the booleans print as 0 or 1.
    return "recording=" + (p.recording ? std::to_string(*p.recording) : std::string("-")) +
           " fn_held=" + std::to_string(p.fn_held) +
           " interrupted=" + std::to_string(p.held_interrupted) +
           " grace=" + std::to_string(p.grace_pending) +
           " chord_gen=" + std::to_string(p.chord_generation) +
           " stop_on_release=" + std::to_string(p.stop_on_release) +
           " owner=" + std::string(fn_owner_name(p.fn_owner));
}

TEST(EventTap, DecidesEachEventAndFeedsTheMachine) {
    struct Row {
        const char* name;
        // When true, the page holds the Fn lease before the first step, and presses are reported
        // with the owner webview.
        bool page_owns_fn;
        std::vector<Step> steps;
        // What the application emitted, in order. The brackets hold the reason and the owner, and
        // a dash means no owner. A release that follows an interruption has a dash, because the
        // interruption already ended the hold.
        Lines events;
        // The state after the last step only. A recording that began and ended within the row
        // shows as a dash here, and its trace is in the events.
        const char* machine;
        // True in exactly the rows where a chord was captured, including those where the page owns
        // Fn and nothing is recorded. Releasing Fn does not hide the overlay again.
        bool overlay_shown;
    };
    // In these rows chord_gen rises by one for each filtered action, each captured chord and each
    // interruption. The timeout row has one of each and ends at 3, while a plain Fn press and
    // release leaves it at 0. A press of a native Fn leaves grace at 1 until a filtered action or
    // an interruption clears it, and letting Fn go does not. A native chord records with
    // stop_on_release set, so the recording lasts until Fn comes up or the tap is disabled.
    const Row rows[] = {
        {"Fn press and release",
         false,
         {fn_down(), fn_up()},
         {"shortcut-state(press,native)", "fn-capture-active(event-tap)",
          "shortcut-state(release,native)"},
         "recording=- fn_held=0 interrupted=0 grace=1 chord_gen=0 stop_on_release=0 owner=native",
         false},
        {"Fn+Space: filtered, then captured; down, repeat and up dropped",
         false,
         {fn_down(), event(kDown, kSpaceKeyCode, kFn, false),
          event(kDown, kSpaceKeyCode, kFn, false), event(kUp, kSpaceKeyCode, kFn, false), fn_up()},
         {"shortcut-state(press,native)", "fn-capture-active(event-tap)", "fn-action-filtered",
          "fn-space-captured", "fn-action-filtered", "shortcut-state(release,native)"},
         "recording=- fn_held=0 interrupted=0 grace=0 chord_gen=3 stop_on_release=0 owner=native",
         true},
        {"Space down before Fn: no chord until a further Space event with Fn",
         false,
         {event(kDown, kSpaceKeyCode, 0, true), fn_down(), event(kUp, kSpaceKeyCode, kFn, true),
          event(kDown, kSpaceKeyCode, kFn, false)},
         {"shortcut-state(press,native)", "fn-capture-active(event-tap)", "fn-action-filtered",
          "fn-space-captured"},
         "recording=1 fn_held=1 interrupted=0 grace=0 chord_gen=2 stop_on_release=1 owner=native",
         true},
        {"Left Shift chord read from the key state; its release dropped with Fn held",
         false,
         {fn_down(), press("left-shift"), event(kFlags, kLeftShiftKeyCode, kFn | kShift, false),
          release("left-shift"), event(kFlags, kLeftShiftKeyCode, kFn, false)},
         {"shortcut-state(press,native)", "fn-capture-active(event-tap)", "fn-action-filtered",
          "fn-left-shift-captured", "fn-action-filtered"},
         "recording=1 fn_held=1 interrupted=0 grace=0 chord_gen=3 stop_on_release=1 owner=native",
         true},
        {"the Left Shift release after the chord is dropped without Fn too",
         false,
         {fn_down(), press("left-shift"), event(kFlags, kLeftShiftKeyCode, kFn | kShift, false),
          fn_up(), release("left-shift"), event(kFlags, kLeftShiftKeyCode, 0, false)},
         {"shortcut-state(press,native)", "fn-capture-active(event-tap)", "fn-action-filtered",
          "fn-left-shift-captured", "shortcut-state(release,native)"},
         "recording=- fn_held=0 interrupted=0 grace=0 chord_gen=2 stop_on_release=0 owner=native",
         true},
        {"Shift flags without Left Shift down are no chord",
         false,
         {fn_down(), event(kFlags, kLeftShiftKeyCode, kFn | kShift, true)},
         {"shortcut-state(press,native)", "fn-capture-active(event-tap)", "fn-action-filtered"},
         "recording=- fn_held=1 interrupted=0 grace=0 chord_gen=1 stop_on_release=0 owner=native",
         false},
        {"Fn+Right Shift: filtered and kept, the pending start dropped",
         false,
         {fn_down(), event(kFlags, kRightShift, kFn | kShift, true)},
         {"shortcut-state(press,native)", "fn-capture-active(event-tap)", "fn-action-filtered"},
         "recording=- fn_held=1 interrupted=0 grace=0 chord_gen=1 stop_on_release=0 owner=native",
         false},
        {"Fn+arrow: filtered and kept; its key-up is no interference",
         false,
         {fn_down(), event(kDown, kLeftArrow, kFn, true), event(kUp, kLeftArrow, kFn, true)},
         {"shortcut-state(press,native)", "fn-capture-active(event-tap)", "fn-action-filtered"},
         "recording=- fn_held=1 interrupted=0 grace=0 chord_gen=1 stop_on_release=0 owner=native",
         false},
        {"a letter without Fn passes untouched",
         false,
         {event(kDown, 0, 0, true), event(kUp, 0, 0, true)},
         {},
         "recording=- fn_held=0 interrupted=0 grace=0 chord_gen=0 stop_on_release=0 owner=native",
         false},
        {"a chord while the page owns Fn: shown and announced, nothing recorded",
         true,
         {fn_down(), event(kDown, kSpaceKeyCode, kFn, false), fn_up()},
         {"shortcut-state(press,webview)", "fn-capture-active(event-tap)", "fn-action-filtered",
          "fn-space-captured", "shortcut-state(release,webview)"},
         "recording=- fn_held=0 interrupted=0 grace=0 chord_gen=2 stop_on_release=0 owner=webview",
         true},
        {"disabled by timeout while Fn is held and a chord records",
         false,
         {fn_down(), event(kDown, kSpaceKeyCode, kFn, false),
          event(QN_EVENT_TAP_DISABLED_BY_TIMEOUT, 0, 0, true), fn_up()},
         {"shortcut-state(press,native)", "fn-capture-active(event-tap)", "fn-action-filtered",
          "fn-space-captured", "shortcut-state(interrupted,native)", "shortcut-state(release,-)"},
         "recording=- fn_held=0 interrupted=0 grace=0 chord_gen=3 stop_on_release=0 owner=native",
         true},
        {"disabled by user input with Fn up: no owner; later presses count",
         false,
         {event(QN_EVENT_TAP_DISABLED_BY_USER_INPUT, 0, 0, true), fn_down()},
         {"shortcut-state(interrupted,-)", "shortcut-state(press,native)",
          "fn-capture-active(event-tap)"},
         "recording=- fn_held=1 interrupted=0 grace=1 chord_gen=1 stop_on_release=0 owner=native",
         false},
        {"disabled while held: further presses are ignored until a release",
         false,
         {fn_down(), event(QN_EVENT_TAP_DISABLED_BY_USER_INPUT, 0, 0, true), fn_down()},
         {"shortcut-state(press,native)", "fn-capture-active(event-tap)",
          "shortcut-state(interrupted,native)", "shortcut-state(press,native)",
          "fn-capture-active(event-tap)"},
         "recording=- fn_held=0 interrupted=1 grace=0 chord_gen=1 stop_on_release=0 owner=native",
         false},
        {"other event types are kept and change nothing",
         false,
         {event(1, kFnKeyCode, kFn, true), event(22, kSpaceKeyCode, kFn, true)},
         {},
         "recording=- fn_held=0 interrupted=0 grace=0 chord_gen=0 stop_on_release=0 owner=native",
         false},
    };
    for (const Row& row : rows) {
        MonitorStand stand;
        // The lease is taken at the stand's own time, and the loop below never advances that
        // clock, so it cannot expire during the row.
        if (row.page_owns_fn)
            stand.lease.with(
                [&](FnCaptureLease& l) { l.acquire("page", 1, stand.clock.wall_ms()); });
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const Step& step = row.steps[i];
            if (step.hardware_press) {
                // A key the simulator refuses would make the remaining steps meaningless, so this
                // ends the test, whereas a wrong answer from the tap below is recorded and the row
                // goes on.
                ASSERT_TRUE(stand.platform.press_key(step.hardware_press)) << row.name;
                continue;
            }
            if (step.hardware_release) {
                ASSERT_TRUE(stand.platform.release_key(step.hardware_release)) << row.name;
                continue;
            }
            // The steps after a mismatch still run, so one failing row can report several steps.
            // Steps are counted from 0, hardware steps included.
            EXPECT_EQ(stand.monitors.on_tap_event(step.type, step.key, step.flags), step.keep)
                << row.name << ", step " << i;
        }
        // Comes after the last step and before the events, the machine and the overlay are read,
        // so that work the handler left for later is included.
        stand.catch_up();
        EXPECT_EQ(stand.events(), row.events) << row.name;
        // The machine is turned into text while its lock is held, so the values belong to one
        // moment.
        EXPECT_EQ(stand.ptt.with([](const PushToTalk& p) { return machine(p); }), row.machine)
            << row.name;
        EXPECT_EQ(stand.app.window_state(shell::kOverlayLabel).visible, row.overlay_shown)
            << row.name;
    }
}

}  // namespace
}  // namespace quendle::macos
