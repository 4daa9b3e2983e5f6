/*
 * Tests the layer that joins capture and insertion and turns their results into string codes. A
 * recording target may hold a native target, the report of a failed capture or nothing, and
 * insert_into_recording_target must give a fitting outcome for each. The captures read the
 * simulated platform, so a SimWorld has to exist before one is taken. The remaining tests cover
 * text with a NUL inside, the debug lines written to stderr, and the process-wide lock that makes
 * insertions from two threads take turns.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "sim_world.h"
#include "text_insertion/insertion.h"

namespace quendle::testing {
namespace {

using text_insertion::InsertionCode;
using text_insertion::NativeTarget;

// Captures the focused field of the SimWorld that the caller has already set up. If that fails,
// the EXPECT logs the failure's debug form before value() is taken.
NativeTarget captured() {
    auto target = macos::capture_recording_target();
    EXPECT_TRUE(target) << target.error().debug_form();
    return target.value();
}

TEST(RecordingTarget, FinalTextOutcomes) {
    struct Case {
        const char* name;
        // A function rather than a ready target, because a capture needs the world that the loop
        // makes for its own case.
        std::function<macos::RecordingTarget(SimWorld&)> target;
        // Receives the number of the check, counted from 1, so a case can change its answer
        // partway through.
        std::function<bool(int call)> is_current;
        std::string code;  // empty: inserted
        bool pasteboard_touched;
    };
    auto always = [](int) { return true; };
    // With call < 3 the third check is the first to say no, and the change count must still be the
    // old one: three checks come before the first pasteboard write. An exception counts as a no,
    // at the first check or a later one, and does not reach the caller.
    const Case cases[] = {
        {"inserted", [](SimWorld&) { return captured(); }, always, "", true},
        {"owner changed before the text was ready", [](SimWorld&) { return captured(); },
         [](int) { return false; }, "ACCOUNT_CHANGED", false},
        {"owner changed during the transaction", [](SimWorld&) { return captured(); },
         [](int call) { return call < 3; }, "ACCOUNT_CHANGED", false},
        {"a check that throws is not current", [](SimWorld&) { return captured(); },
         [](int call) -> bool {
             if (call > 1) throw std::runtime_error("boom");
             return true;
         },
         "ACCOUNT_CHANGED", false},
        {"a check that throws at once is not current", [](SimWorld&) { return captured(); },
         [](int) -> bool { throw std::runtime_error("boom"); }, "ACCOUNT_CHANGED", false},
        {"no target", [](SimWorld&) { return macos::RecordingTarget{}; }, always,
         "NO_TARGET_WINDOW", false},
        {"failed capture keeps its reason",
         [](SimWorld& w) {
             // Secure input is on only during the capture, so the code returned later must come
             // from the stored failure and not from the state at insertion time.
             w.platform.set_secure_input(true);
             auto failed = macos::capture_recording_target();
             w.platform.set_secure_input(false);
             return macos::RecordingTarget{failed.error()};
         },
         always, "SECURE_INPUT_ACTIVE", false},
    };
    for (const auto& c : cases) {
        SimWorld world;
        macos::RecordingTarget target = c.target(world);
        // Read once the target exists, so only the insertion's own writes count. The count also
        // shows a write that was undone: the inserted case changes it even though the old items
        // are put back.
        const std::int64_t before = world.platform.pasteboard().change_count;
        int calls = 0;
        auto outcome = macos::insert_into_recording_target("there", std::move(target),
                                                           [&] { return c.is_current(++calls); });
        EXPECT_EQ(outcome.ok() ? "" : std::string(outcome.error().code), c.code) << c.name;
        EXPECT_EQ(world.platform.pasteboard().change_count != before, c.pasteboard_touched)
            << c.name;
    }
}

TEST(RecordingTarget, TextWithANulCharacterTouchesNothing) {
    SimWorld world;
    NativeTarget target = captured();
    // Counted after the capture, to leave out its calls. The same count afterwards shows that the
    // text is refused before the platform is asked anything.
    const std::size_t calls = world.platform.calls().size();
    // The explicit length 3 keeps the NUL and the b; built from the literal alone, the string
    // would end after the a.
    const auto report =
        NativeTarget::insert_if_current(target, std::string("a\0b", 3), [] { return true; });
    EXPECT_EQ(report, text_insertion::InsertionReport::failure(InsertionCode::InvalidText));
    EXPECT_EQ(world.platform.calls().size(), calls);
    EXPECT_EQ(macos::copy_native_text(std::string("a\0b", 3)).error(), "invalid text");
}

TEST(RecordingTarget, WritesItsDebugLines) {
    // Must be set before the capture, whose line is the first one expected, and is unset below so
    // that later tests in the process are not affected.
    setenv("QUENDLE_DEBUG", "", 1);
    SimWorld world;
    ::testing::internal::CaptureStderr();
    NativeTarget target = captured();
    (void)macos::recording_insertion_report("there", target, [] { return true; });
    // With the program's own process in front there is no other process to capture, so this
    // capture fails with NoTarget and writes the failure line.
    world.platform.set_frontmost(world.platform.own_pid());
    (void)macos::capture_recording_target();
    const std::string log = ::testing::internal::GetCapturedStderr();
    unsetenv("QUENDLE_DEBUG");

    const std::string capture_line =
        "[quendle] insert: capture pid=" + std::to_string(world.editor) +
        " window=" + std::to_string(world.platform.front_window(world.editor)) + " capability=1\n";
    // Stops before the number, so that the test does not depend on the elapsed time.
    const std::string delivery_line =
        "[quendle] insert: stage=delivery capability=1 delivery=Verified code=None method=CommandV "
        "ax=0 elapsed_ms=";
    const std::string failed_line =
        "[quendle] insert: capture failed InsertionReport { delivery: NotSent, code: NoTarget, "
        "method: None, "
        "ax_status: 0 }\n";
    // Position 0 means that nothing is logged before the capture line. The delivery line is sought
    // with a newline in front, so it has to begin a line of its own.
    EXPECT_EQ(log.find(capture_line), 0u) << log;
    EXPECT_NE(log.find("\n" + delivery_line), std::string::npos) << log;
    EXPECT_NE(log.find(failed_line), std::string::npos) << log;
}

TEST(RecordingTarget, InsertionsRunOneAfterTheOther) {
    SimWorld world;
    // Both captures come before either insertion, so both record the same field with the same
    // value and caret.
    NativeTarget first = captured();
    NativeTarget second = captured();
    // Inside a transaction the process-wide lock is held, so any other
    // insertion, into any target, waits for it.
    bool held_inside = false;
    // This call is made while the old pasteboard is being saved, which is already inside the
    // transaction.
    world.platform.on_call("pasteboard.item_types", 1, [&] {
        held_inside = !text_insertion::PASTE_TRANSACTION().try_lock();
        // If the lock was free after all, try_lock has now taken it; it is given back so that the
        // test fails on held_inside instead of blocking the insertions.
        if (!held_inside) text_insertion::PASTE_TRANSACTION().unlock();
    });
    text_insertion::InsertionReport a, b;
    std::thread one(
        [&] { a = NativeTarget::insert_if_current(first, "one ", [] { return true; }); });
    std::thread two(
        [&] { b = NativeTarget::insert_if_current(second, "two ", [] { return true; }); });
    // The threads write a, b and held_inside, so both must have ended before these are read.
    one.join();
    two.join();
    EXPECT_TRUE(held_inside);
    // The first one verified moves the caret, so the second finds its
    // captured field changed: it is refused rather than typed into the wrong place.
    std::vector<InsertionCode> codes = {a.code, b.code};
    // Either thread may go first. Sorting puts None before FocusDrift whichever one won, and the
    // value check below accepts both texts for the same reason.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<InsertionCode>{InsertionCode::None, InsertionCode::FocusDrift}));
    const std::string value = world.platform.field(world.field)->value;
    EXPECT_TRUE(value == "Hi one " || value == "Hi two ") << value;
}

}  // namespace
}  // namespace quendle::testing
