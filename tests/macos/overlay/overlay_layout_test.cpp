/*
 * Checks where the overlay window lands when a dictation session asks for a layout, and which
 * capsule position is kept for each display. The layout tests publish a session, run the layout on
 * the main thread and compare the window's whole frame or its x. Displays are described from the
 * bottom left, while frames come back measured from the top left, so a larger y is lower on the
 * screen. The anchors file is the second outcome: it appears when a new session replaces one that
 * still has a kept layout.
 */
#include "macos/overlay/overlay_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/overlay_world.h"

namespace quendle::testing {
namespace {

using dictation_state::Phase;

// AppKit's bottom-left space: the laptop under a 25-point menu bar, and a
// display to its right.
sim::SimDisplay laptop() {
    return sim::SimDisplay{1, true, {0, 0, 1440, 900}, {0, 0, 1440, 875}, 2};
}
sim::SimDisplay right_display() {
    return sim::SimDisplay{2, false, {1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}, 1};
}

// The expected coordinates are multiples of a quarter point, which a double holds exactly, so
// frames can be compared with plain equality.
std::array<double, 4> frame(const shell::WindowState& s) {
    return {s.x, s.y, s.width, s.height};
}

// A missing file gives nullopt, which differs from an empty file's empty string.
std::optional<std::string> read(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Json page_layout(const std::string& session, double width, double height, double notice_width) {
    return Json{{"sessionId", session},
                {"capsuleWidth", width},
                {"noticeHeight", height},
                {"noticeWidth", notice_width}};
}

TEST(CapsuleLayout, FirstLayoutOfASessionHappensOnceThePageAlwaysRelaysOut) {
    OverlayWorld w;
    std::filesystem::create_directories(w.file(""));
    w.publish(5, Phase::recording);
    w.on_main([&] { macos::layout_native_overlay(w.app, "5", true, 220, 0, 0); });
    // Centred on the 1440-point display: 540 + 360 / 2 = 720.
    EXPECT_EQ(frame(w.overlay()), (std::array<double, 4>{540, 639.25, 360, 84}));

    (void)w.app.set_window_position(shell::kOverlayLabel, 1, 2);
    // From another thread: posted, not waited for.
    macos::layout_native_overlay(w.app, "5", true, 220, 0, 0);
    // The empty task runs behind the posted layout, so once it returns the layout has had its
    // turn. Without it the frame could be read too early.
    w.on_main([] {});
    EXPECT_EQ(frame(w.overlay()), (std::array<double, 4>{1, 2, 360, 84})) << "second initial";

    ASSERT_TRUE(w.call("overlay", "set_native_overlay_layout", page_layout("5", 300, 40, 320)).ok);
    // The notice makes the window 48 points taller (84 to 132) and y falls by the same 48, so the
    // bottom edge stays at 723.25. This call also undoes the move to 1, 2, which the repeated
    // first layout left alone.
    EXPECT_EQ(frame(w.overlay()), (std::array<double, 4>{540, 591.25, 360, 132}));

    // Session 4 is older than the published 5, so its request must leave the frame as it is.
    w.on_main([&] { macos::layout_native_overlay(w.app, "4", false, 220, 0, 0); });
    EXPECT_EQ(frame(w.overlay()), (std::array<double, 4>{540, 591.25, 360, 132}))
        << "a late request of an older session";
    EXPECT_FALSE(std::filesystem::exists(w.file(macos::kCapsuleAnchorsFile)));
}

TEST(CapsuleLayout, ASessionKeepsItsDisplayANewOneFollowsThePointerAndSavesTheOldAnchor) {
    OverlayWorld w;
    std::filesystem::create_directories(w.file(""));  // the anchor never creates it
    w.platform.set_displays({laptop(), right_display()});
    w.platform.set_pointer({100, 100});
    w.publish(5, Phase::recording);
    w.on_main([&] { macos::layout_native_overlay(w.app, "5", true, 220, 0, 0); });
    EXPECT_EQ(frame(w.overlay()), (std::array<double, 4>{540, 639.25, 360, 84}));

    // The pointer is now on the right display, which spans x 1440 to 3360, but session 5 was
    // already placed.
    w.platform.set_pointer({2000, 100});
    ASSERT_TRUE(w.call("overlay", "set_native_overlay_layout", page_layout("5", 240, 0, 0)).ok);
    EXPECT_EQ(w.overlay().x, 540) << "still on the laptop";

    w.publish(6, Phase::recording);
    w.on_main([&] { macos::layout_native_overlay(w.app, "6", true, 220, 0, 0); });
    // The right display is 180 points taller than the laptop: its top is at -180.
    EXPECT_EQ(frame(w.overlay()), (std::array<double, 4>{1440 + 780, 588, 360, 84}));
    // Session 6's first layout writes session 5's anchor under the id of the display it was on.
    // The x is the capsule's centre, 540 + 180 = 720.
    EXPECT_EQ(read(w.file(macos::kCapsuleAnchorsFile)), R"({"1":[720.0,651.25]})");
    EXPECT_EQ(macos::read_capsule_anchors().at("1"), (std::array<double, 2>{720, 651.25}));
}

TEST(CapsuleLayout, TheTargetWindowChoosesTheDisplay) {
    OverlayWorld w;
    w.platform.set_displays({laptop(), right_display()});
    w.platform.set_pointer({100, 100});
    const std::int32_t pid = w.platform.add_app(sim::AppSetup{"com.example.Editor"});
    const std::uint32_t window = w.platform.front_window(pid);
    // The window lies wholly on the right display while the pointer is on the laptop, so an x of
    // 2220 can come only from the window.
    w.platform.move_window(window, {2000, 100, 800, 600});
    text_insertion::NativeTarget target;
    target.pid = pid;
    target.window = window;
    // The target has to be in place before the first layout, since that is when a session's
    // display is chosen.
    macos::NATIVE_RECORDING_TARGET().with([&](auto& t) { t = macos::CapturedTarget(target); });
    w.publish(5, Phase::recording);
    w.on_main([&] { macos::layout_native_overlay(w.app, "5", true, 220, 0, 0); });
    EXPECT_EQ(w.overlay().x, 1440 + 780);
}

TEST(CapsuleLayout, TheBoardFormKeepsNoLayoutAndIsPlacedAtItsOwnSize) {
    OverlayWorld w;
    std::filesystem::create_directories(w.file(""));
    w.publish(5, Phase::recording);
    w.on_main([&] { macos::layout_native_overlay(w.app, "5", true, 220, 0, 0); });
    ASSERT_TRUE(w.call("overlay", "show_dictation_board", {{"state", "recording"}}).ok);
    EXPECT_EQ(frame(w.overlay()), (std::array<double, 4>{440, 142.5, 560, 220}));
    // Showing the board clears the kept layout, so the next session finds no anchor to save.
    EXPECT_FALSE(macos::OVERLAY_LAYOUT().with([](auto& l) { return l.has_value(); }));

    w.publish(6, Phase::recording);
    w.on_main([&] { macos::layout_native_overlay(w.app, "6", true, 220, 0, 0); });
    // The window returns from the board's 560 by 220 to the capsule's size and place.
    EXPECT_EQ(frame(w.overlay()), (std::array<double, 4>{540, 639.25, 360, 84}));
    EXPECT_FALSE(std::filesystem::exists(w.file(macos::kCapsuleAnchorsFile)))
        << "no anchor for the board";
}

TEST(CapsuleLayout, UnreadableAnchorsReadAsNone) {
    OverlayWorld w;
    std::filesystem::create_directories(w.file(""));
    struct Case {
        const char* name;
        const char* text;
        std::size_t entries;
    };
    const Case cases[] = {
        {"two displays", R"({"1":[720,651.25],"4":[1,2]})", 2},
        {"a value of three numbers", R"({"1":[720,651.25,3]})", 0},
        {"a value that is text", R"({"1":"720,651.25"})", 0},
        {"not an object", R"([[720,651.25]])", 0},
        {"not JSON", "{", 0},
    };
    for (const auto& c : cases) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // it is read back. Opening it also truncates what the previous case wrote.
        std::ofstream(w.file(macos::kCapsuleAnchorsFile)) << c.text;
        EXPECT_EQ(macos::read_capsule_anchors().size(), c.entries) << c.name;
    }
}

}  // namespace
}  // namespace quendle::testing
