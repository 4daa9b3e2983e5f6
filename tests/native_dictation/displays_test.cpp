/*
 * Checks two things on a simulated system: the display records that Displays hands out in top-left
 * coordinates, and the hover and click-through state that OverlayPointer keeps for the overlay
 * window. Apart from the pure hit-shape check, each test builds a World, sets displays, windows or
 * the pointer through its platform, then reads results or advances virtual time. The calling
 * thread matters: a read on the main loop refreshes the cached records, while a read from the
 * test's thread uses that cache or, when it is cold, Core Graphics.
 */
#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "native_dictation/qn_displays.h"
#include "native_dictation/qn_overlay_pointer.h"
#include "shell/headless/headless_app.h"
#include "sim/platform.h"

namespace quendle::qn {
namespace {

using sim::SimDisplay;

// AppKit's bottom-left space: a laptop with a 25-point menu bar, and a wide
// display above it.
SimDisplay laptop(std::uint32_t id = 1) {
    // y grows upward here, so the 25 points missing from the usable height lie at the top: in
    // top-left space the area starts at 900 - 875 = 25.
    return SimDisplay{id, true, QnRect{0, 0, 1440, 900}, QnRect{0, 0, 1440, 875}, 2};
}
SimDisplay above(std::uint32_t id = 2) {
    // Top-left y is the main display's height minus the rectangle's top edge: 900 - (900 + 1080) =
    // -1080 for the frame and 900 - (900 + 1040) = -1040 for the usable area.
    return SimDisplay{id, false, QnRect{0, 900, 1920, 1080}, QnRect{0, 900, 1920, 1040}, 1};
}

// A fresh simulated system bound to a headless application whose timers run
// on virtual time, and fresh display state over it.
struct World {
    World() {
        app.use_virtual_timers(clock);
        // The overlay is the window the application starts with, hidden, so a pointer test must
        // show it before ticks have an effect.
        shell::WindowConfig overlay;
        overlay.label = shell::kOverlayLabel;
        overlay.visible = false;
        (void)app.start(overlay);
        platform.bind_main(&app);
    }
    // The body runs before any member is destroyed, so the platform lets go of the application
    // while both still exist.
    ~World() { platform.bind_main(nullptr); }

    std::vector<QnScreen> screens_on(bool main_thread) {
        // Twenty slots leave room beyond the sixteen records Displays keeps, so a result of
        // sixteen comes from its own limit and not from this buffer.
        std::array<QnScreen, 20> buffer{};
        std::size_t n = 0;
        auto read = [&] { n = displays.screens(buffer.data(), buffer.size()); };
        if (main_thread) {
            app.run_on_main_sync(read);
        } else {
            read();
        }
        return std::vector<QnScreen>(buffer.begin(), buffer.begin() + n);
    }
    // Advances one timer interval and lets the main loop run the tick.
    void tick() {
        clock.advance(kPointerInterval);
        // The empty job is a barrier: the call returns once the loop has reached it, so the checks
        // that follow see the tick's result.
        app.run_on_main_sync([] {});
    }

    // Declaration order matters: the application, platform and display state all depend on the
    // clock, directly or through the driver, so it is built first and destroyed last.
    VirtualClock clock;
    shell::headless::HeadlessApp app{shell::Hooks{}};
    sim::Platform platform{clock, clock};
    DriverSource driver = [this]() -> DisplayDriver& { return platform.display_driver(); };
    Displays displays{driver};
    OverlayPointer pointer{driver};
};

// Turns the id and both rectangles into one string, so that a failed comparison prints readable
// values. Other fields of the record are not compared.
std::string describe(const QnScreen& s) {
    std::ostringstream out;
    out << s.id << " (" << s.x << ", " << s.y << ", " << s.w << ", " << s.h << ") area ("
        << s.area_x << ", " << s.area_y << ", " << s.area_w << ", " << s.area_h << ")";
    return out.str();
}

std::vector<std::string> described(const std::vector<QnScreen>& screens) {
    std::vector<std::string> out;
    for (const auto& s : screens) out.push_back(describe(s));
    return out;
}

TEST(Displays, CacheHoldsTopLeftRecordsWithTheMainDisplayFirst) {
    World w;
    // The main display is passed second on purpose, so the expected order shows that it is moved
    // to the front.
    w.platform.set_displays({above(), laptop()});
    EXPECT_EQ(described(w.screens_on(true)),
              (std::vector<std::string>{"1 (0, 0, 1440, 900) area (0, 25, 1440, 875)",
                                        "2 (0, -1080, 1920, 1080) area (0, -1040, 1920, 1040)"}));
    // Off the loop: the same cached copy, the system not asked.
    const std::size_t asked = w.platform.call_count("appkit.screens");
    EXPECT_EQ(described(w.screens_on(false)).size(), 2u);
    EXPECT_EQ(w.platform.call_count("appkit.screens"), asked);
}

TEST(Displays, KeepsTheFirstSixteen) {
    World w;
    // Seventeen displays in all, one over the limit: the main one with id 100, then ids 1 to 16.
    std::vector<SimDisplay> many{laptop(100)};
    for (std::uint32_t i = 1; i < 17; ++i) {
        many.push_back(SimDisplay{i, false, QnRect{1440.0 * i, 0, 1440, 900},
                                  QnRect{1440.0 * i, 0, 1440, 900}, 1});
    }
    w.platform.set_displays(many);
    // A slow system: the refresh waits on the platform's clock.
    w.platform.delay("appkit.screens", Millis(40), 1);
    const std::uint64_t before = w.clock.steady_ms();
    const auto screens = w.screens_on(true);
    EXPECT_EQ(w.clock.steady_ms() - before, 40u);
    // Id 100 takes the first place and ids 1 to 15 fill the rest, so id 16 is the one dropped.
    ASSERT_EQ(screens.size(), 16u);
    EXPECT_EQ(screens.front().id, 100u);
    EXPECT_EQ(screens.back().id, 15u);
}

TEST(Displays, ColdCacheOffTheLoopReadsCoreGraphicsWithTheMainDisplayFirst) {
    World w;
    w.platform.set_displays({above(7), laptop(3)});
    EXPECT_EQ(described(w.screens_on(false)),
              (std::vector<std::string>{"3 (0, 0, 1440, 900) area (0, 0, 1440, 900)",
                                        "7 (0, -1080, 1920, 1080) area (0, -1080, 1920, 1080)"}));
    EXPECT_EQ(w.platform.call_count("appkit.screens"), 0u);

    // The read above must not have filled the cache, or this failure would be hidden behind the
    // stored records.
    w.platform.fail("cg.active_displays");
    EXPECT_TRUE(w.screens_on(false).empty()) << "without Core Graphics there is no display";
}

TEST(Displays, MonitoringRefreshesTheCacheOnEveryChange) {
    World w;
    w.app.run_on_main_sync([&] { w.displays.start_monitoring(); });
    w.app.run_on_main_sync([&] { w.displays.start_monitoring(); });
    EXPECT_EQ(w.platform.call_count("appkit.observe_screens"), 1u) << "monitoring starts once";
    ASSERT_EQ(w.screens_on(false).size(), 1u) << "the shell's monitor until displays are set";

    // No main-loop read comes between the change and the check, so the test itself does nothing to
    // refresh the cache.
    w.platform.set_displays({laptop(), above()});
    EXPECT_EQ(w.screens_on(false).size(), 2u);
    w.platform.set_displays({});
    EXPECT_TRUE(w.screens_on(false).empty()) << "no display at all";

    // Until displays are set, a change of the shell's monitors is the notification.
    World shell_only;
    shell_only.app.run_on_main_sync([&] { shell_only.displays.start_monitoring(); });
    shell::Monitors two = shell::headless::default_monitors();
    two.list.push_back(shell::Monitor{{1440, 0, 800, 600}, {1440, 0, 800, 600}, 1});
    shell_only.app.set_monitors(two);
    EXPECT_EQ(described(shell_only.screens_on(false)),
              (std::vector<std::string>{"1 (0, 0, 1440, 900) area (0, 25, 1440, 875)",
                                        "2 (1440, 0, 800, 600) area (1440, 0, 800, 600)"}));
}

TEST(Displays, WorkAreaFollowsTheTargetWindowThenThePointer) {
    World w;
    w.platform.set_displays({laptop(), above()});
    w.platform.set_pointer({10, 1000});
    const std::int32_t pid = w.platform.add_app(sim::AppSetup{"com.example.Editor"});
    const std::uint32_t window = w.platform.front_window(pid);
    // A new window opens centred in the usable area of the pointer's display.
    auto opened = w.platform.window_bounds(window);
    ASSERT_TRUE(opened);
    // The pointer at AppKit y 1000 is on the upper display. Centring 800 by 600 in its 1920 by
    // 1040 area gives x = (1920 - 800) / 2 = 560 and an offset of (1040 - 600) / 2 = 220 from the
    // top at -1040.
    EXPECT_EQ((std::array<double, 4>{opened->x, opened->y, opened->w, opened->h}),
              (std::array<double, 4>{560, -1040 + 220, 800, 600}));
    struct Case {
        const char* name;
        QnRect window_bounds;  // top-left space
        QnPoint pointer;       // bottom-left space
        std::int32_t pid;
        double expected_id;
    };
    // The window's centre decides. In the border case it is (50, 0), exactly where the upper
    // display ends and the laptop begins, and the upper one wins. The pointer counts only when the
    // window gives no display or belongs to another process.
    const Case cases[] = {
        {"target on the upper display", {100, -500, 400, 300}, {10, 10}, pid, 2},
        {"target centre on the border goes up", {0, -50, 100, 100}, {10, 10}, pid, 2},
        {"target on no display: the pointer's", {-9000, 0, 100, 100}, {10, 1000}, pid, 2},
        {"another process's window number: the pointer's",
         {100, -500, 400, 300},
         {10, 10},
         pid + 1,
         1},
        {"pointer on no display either: the first", {-9000, 0, 100, 100}, {-50, -50}, pid, 1},
    };
    for (const auto& c : cases) {
        w.platform.move_window(window, c.window_bounds);
        w.platform.set_pointer(c.pointer);
        WorkArea area{};
        w.app.run_on_main_sync([&] { w.displays.overlay_work_area(c.pid, window, area); });
        EXPECT_EQ(area.id, c.expected_id) << c.name;
    }
    WorkArea area{};
    // With no target, and the pointer still at (-50, -50) from the last case, the choice falls to
    // the first display.
    w.app.run_on_main_sync([&] { w.displays.overlay_work_area(0, 0, area); });
    EXPECT_EQ((std::array<double, 5>{area.x, area.y, area.w, area.h, area.id}),
              (std::array<double, 5>{0, 25, 1440, 875, 1}));

    WorkArea kept{1, 2, 3, 4, 5};
    EXPECT_TRUE(w.displays.overlay_screen_work_area(kept, 2));
    EXPECT_EQ((std::array<double, 5>{kept.x, kept.y, kept.w, kept.h, kept.id}),
              (std::array<double, 5>{0, -1040, 1920, 1040, 2}));
    // An unknown id must return false and leave the caller's value alone; id 3 matches neither
    // display.
    WorkArea untouched{1, 2, 3, 4, 5};
    EXPECT_FALSE(w.displays.overlay_screen_work_area(untouched, 3));
    EXPECT_EQ(untouched.x, 1);
}

TEST(OverlayPointer, HitShapeIsTheCapsuleAndTheNotice) {
    struct Case {
        const char* name;
        double notice_height, notice_width, x, y;
        bool hit;
    };
    // The capsule is centred at (180, 42) and its upper edge, 72, is excluded. The corner point
    // (71, 13) tells a rounded shape from a plain rectangle. The two cases at y = 100 differ only
    // in the notice's size.
    const Case cases[] = {
        {"capsule centre", 0, 0, 180, 42, true},
        {"inside the rectangle, in the rounded corner", 0, 0, 71, 13, false},
        {"notice", 40, 320, 180, 100, true},
        {"no notice there without one", 0, 0, 180, 100, false},
        {"capsule's upper edge is outside", 0, 0, 180, 72, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qn_overlay_hit_shape(360, 220, c.notice_height, c.notice_width, c.x, c.y) != 0,
                  c.hit)
            << c.name;
    }
}

TEST(OverlayPointer, ClicksPassOutsideTheCapsuleExceptWhileAButtonIsHeld) {
    World w;
    w.platform.set_displays({laptop()});
    const shell::NativeWindow overlay = w.app.native_window(shell::kOverlayLabel);
    (void)w.app.set_window_size(shell::kOverlayLabel, 360, 84);
    (void)w.app.set_window_position(shell::kOverlayLabel, 540, 639.25);
    (void)w.app.show_window(shell::kOverlayLabel);
    w.app.run_on_main_sync([&] { w.pointer.configure(overlay, true, 220, 0, 0); });
    w.app.run_on_main_sync([&] { w.pointer.configure(overlay, true, 220, 0, 0); });
    EXPECT_EQ(w.platform.call_count("runloop.add_timer"), 1u) << "one timer for the process";

    // The panel's bottom-left corner is at (540, 900 − 723.25) in AppKit's space.
    const QnPoint on_capsule{540 + 180, 176.75 + 42};
    // Still within the 360-point-wide panel, 10 points from its left edge, but beside the capsule.
    const QnPoint off{540 + 10, 176.75 + 42};
    struct Step {
        const char* name;
        QnPoint pointer;
        std::uint32_t buttons;
        bool hovered;
        bool click_through;
    };
    // The steps run in order and each builds on the last: hover follows the pointer at every tick,
    // while click-through keeps its earlier value as long as a button is down and catches up on
    // release.
    const Step steps[] = {
        {"over the capsule", on_capsule, 0, true, false},
        {"off the capsule", off, 0, false, true},
        {"pressed, back on the capsule: still passing", on_capsule, 1, true, true},
        {"released", on_capsule, 0, true, false},
        {"pressed, off the capsule: still taking clicks", off, 1, false, false},
        {"released off it", off, 0, false, true},
    };
    for (const auto& s : steps) {
        w.platform.set_pointer(s.pointer);
        w.platform.hold_buttons(s.buttons);
        w.tick();
        EXPECT_EQ(w.pointer.hovered(), s.hovered) << s.name;
        EXPECT_EQ(w.app.click_through(shell::kOverlayLabel), s.click_through) << s.name;
    }

    w.platform.set_pointer(on_capsule);
    w.tick();
    (void)w.app.hide_window(shell::kOverlayLabel);
    w.platform.set_pointer(off);
    w.tick();
    EXPECT_TRUE(w.pointer.hovered()) << "a hidden window keeps the last hovered value";

    // Switching click passing off resets both states at once, with no tick needed, although the
    // last tick left hover set.
    w.app.run_on_main_sync([&] { w.pointer.configure(overlay, false, 220, 0, 0); });
    EXPECT_FALSE(w.pointer.hovered());
    EXPECT_FALSE(w.app.click_through(shell::kOverlayLabel));
    (void)w.app.show_window(shell::kOverlayLabel);
    // The pointer is still off the capsule, where a tick would turn click-through on if passing
    // were enabled.
    w.tick();
    EXPECT_FALSE(w.app.click_through(shell::kOverlayLabel)) << "the board takes every click";
}

}  // namespace
}  // namespace quendle::qn
