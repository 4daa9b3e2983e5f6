/*
 * Checks the overlay arithmetic as plain functions, without windows or files: choosing a display,
 * placing the board, keeping and parsing saved positions, migrating the old format and laying out
 * the capsule. The screens defined at the top are shared, and all coordinates have y growing
 * downwards. A saved position is an offset from a display's usable area, so recording subtracts
 * the area's origin and placing adds it back. Limits are tested with values on or next to them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "macos/overlay/overlay_geometry.h"
#include "macos/overlay/saved_positions.h"

namespace quendle::macos {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A laptop display under a 25-point menu bar, and a second display to its right.
const Screen kLaptop{Rect{0, 0, 1440, 900}, Rect{0, 25, 1440, 875}, 1};
// A screen is its full frame, its usable area and its id. The frame decides which display a point
// is on, while the area is what the board is placed in.
const Screen kRight{Rect{1440, 0, 1920, 1080}, Rect{1440, 0, 1920, 1040}, 2};
// The order matters: choose_screen returns an index into this list, and 0 is also its answer when
// nothing else decides.
const std::vector<Screen> kTwo{kLaptop, kRight};

SavedPositions saved_at(std::uint32_t id, Rect area, double dx, double dy) {
    return SavedPositions{{SavedDisplay{id, area, dx, dy}}};
}

// A saved entry matches by id whatever its area, or by an exactly equal area when the id differs,
// so a display that comes back under another id keeps its place. Without a match the default is
// used: x = (1440 - 560) / 2 = 440, y = 25 + 0.26 * 875 - 110 = 142.5.
TEST(BoardPlacement, PlacesTheBoardOnItsDisplay) {
    struct Case {
        const char* name;
        Screen screen;
        SavedPositions saved;
        double w, h;
        Point expected;
    };
    // Pulling back keeps the whole board inside the area: at most 1440 - 560 = 880 across and 25 +
    // 875 - 220 = 680 down. If the board is larger than the area, the top-left corner wins over
    // the far edges.
    const Case cases[] = {
        {"nothing saved: centred, at 26 % of the height", kLaptop, {}, 560, 220, {440, 142.5}},
        {"saved for the display's id",
         kLaptop,
         saved_at(1, Rect{0, 0, 1, 1}, 100, 50),
         560,
         220,
         {100, 75}},
        {"saved under another id with the identical area",
         kLaptop,
         saved_at(9, kLaptop.area, 100, 50),
         560,
         220,
         {100, 75}},
        {"an area a fraction off is another display",
         kLaptop,
         saved_at(9, Rect{0, 25, 1440, 875.5}, 100, 50),
         560,
         220,
         {440, 142.5}},
        {"past the right and bottom edges: pulled back",
         kLaptop,
         saved_at(1, kLaptop.area, 1400, 900),
         560,
         220,
         {880, 680}},
        {"before the left and top edges: pulled back",
         kLaptop,
         saved_at(1, kLaptop.area, -300, -100),
         560,
         220,
         {0, 25}},
        {"larger than the area: its top-left corner", kLaptop, {}, 2000, 1000, {0, 25}},
    };
    for (const auto& c : cases) {
        const Point at = place(c.screen, c.saved, c.w, c.h);
        EXPECT_EQ(at, c.expected) << c.name << ": (" << at.x << ", " << at.y << ")";
    }
}

// The centre of the target counts, not its corner: a window at 1340 that is 200 wide has its
// centre at 1440. Left and top edges belong to a display, right and bottom edges do not, so a
// shared border has exactly one owner. The pointer is asked only if the target gives no display.
TEST(BoardPlacement, ChoosesTheTargetsDisplayThenThePointers) {
    struct Case {
        const char* name;
        std::optional<Rect> target;
        std::optional<Point> pointer;
        std::size_t expected;
    };
    const Case cases[] = {
        {"target centre on the right display", Rect{1500, 100, 400, 300}, Point{10, 10}, 1},
        {"target centre on the right edge belongs to the neighbour", Rect{1340, 0, 200, 100},
         std::nullopt, 1},
        {"target on no display: the pointer's", Rect{-5000, 0, 100, 100}, Point{1500, 10}, 1},
        {"pointer on the laptop's right edge: the neighbour", std::nullopt, Point{1440, 10}, 1},
        {"pointer below the laptop, on the right display", std::nullopt, Point{1500, 900}, 1},
        {"NaN pointer", std::nullopt, Point{kNaN, 10}, 0},
        {"neither: the first", std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_screen(kTwo, c.target, c.pointer), c.expected) << c.name;
    }
    EXPECT_EQ(screen_at(kTwo, Point{1440, 0}), std::optional<std::size_t>(1));
    // A display above the main one: a centre on their border is the main
    // display's top edge, so the board goes to the lower one.
    const std::vector<Screen> stacked{kLaptop, Screen{Rect{0, -1080, 1920, 1080}, {}, 2}};
    // The centre is 50, 0, which is the excluded bottom edge of the upper display and the included
    // top edge of the laptop.
    EXPECT_EQ(choose_screen(stacked, Rect{0, -50, 100, 100}, std::nullopt), 0u);
    // 900 is the laptop's excluded bottom edge, and the right display starts only at x = 1440, so
    // no display holds this point.
    EXPECT_EQ(screen_at(kTwo, Point{0, 900}), std::nullopt);
    // Comparisons with NaN are false, so containment must be written as conditions that have to
    // hold, not as reasons to refuse.
    EXPECT_FALSE((Rect{0, 0, 10, 10}.contains(Point{0, kNaN})));
}

TEST(SavedPositions, RecordReplacesMovesToTheFrontAndKeepsEight) {
    SavedPositions saved;
    // Each record goes to the front, so after the loop the list runs from 8 down to 1.
    for (std::uint32_t id = 1; id <= 8; ++id) {
        ASSERT_TRUE(saved.record(Screen{{}, Rect{0, 0, 100, 100}, id}, id, 0));
    }
    // Display 3 is already known: its entry moves to the front with the new area, and none is
    // dropped. The offset is measured from that area, 15 - 10 and 25 - 20.
    ASSERT_TRUE(saved.record(Screen{{}, Rect{10, 20, 100, 100}, 3}, 15, 25));
    ASSERT_EQ(saved.displays.size(), 8u);
    EXPECT_EQ(saved.displays.front(), (SavedDisplay{3, Rect{10, 20, 100, 100}, 5, 5}));
    EXPECT_EQ(saved.displays.back().id, 1u);

    // A ninth id pushes out the entry at the back, id 1, which had gone longest without being
    // recorded.
    ASSERT_TRUE(saved.record(Screen{{}, Rect{0, 0, 100, 100}, 9}, 0, 0));
    ASSERT_EQ(saved.displays.size(), 8u);
    EXPECT_EQ(saved.displays.front().id, 9u);
    EXPECT_EQ(saved.displays.back().id, 2u) << "the ninth display drops the oldest";

    const SavedPositions before = saved;
    // A refused record must leave the list as it was, including its order. NaN and infinity also
    // have no JSON form, so they could not be written out.
    EXPECT_FALSE(saved.record(kLaptop, kNaN, 0));
    EXPECT_FALSE(saved.record(kLaptop, std::numeric_limits<double>::infinity(), 0));
    EXPECT_EQ(saved, before) << "a position that is not finite is not recorded";
}

TEST(SavedPositions, JsonTextAndRefusals) {
    SavedPositions saved;
    ASSERT_TRUE(saved.record(kLaptop, 440, 142.5));
    ASSERT_TRUE(saved.record(kRight, 1500.25, 0));
    // The key order, the ".0" on whole numbers and the order of entries are all fixed. The right
    // display comes first because it was recorded last; its offset is 1500.25 - 1440 = 60.25.
    const std::string golden =
        R"({"displays":[{"id":2,"area":{"x":1440.0,"y":0.0,"w":1920.0,"h":1040.0},"dx":60.25,"dy":0.0},)"
        R"({"id":1,"area":{"x":0.0,"y":25.0,"w":1440.0,"h":875.0},"dx":440.0,"dy":117.5}]})";
    EXPECT_EQ(saved.to_text(), golden);
    EXPECT_EQ(SavedPositions::from_text(golden), saved);

    struct Case {
        const char* name;
        const char* text;
        bool readable;
    };
    // Structures may be objects or arrays of their values in order, and unknown keys are skipped,
    // but missing or repeated keys refuse the whole text. Offsets may be written as integers, yet
    // an id must be an integer: 1.0 is refused, and so is 4294967296, one more than 32 bits hold.
    // 1e999 is too large for a double.
    const Case cases[] = {
        {"records as arrays", R"([[[7,[0,25,1440,875],1,2]]])", true},
        {"unknown keys ignored", R"({"displays":[],"version":3})", true},
        {"integers for doubles",
         R"({"displays":[{"id":1,"area":{"x":0,"y":0,"w":1,"h":1},"dx":1,"dy":2}]})", true},
        {"id too large", R"({"displays":[{"id":4294967296,"area":[0,0,1,1],"dx":1,"dy":2}]})",
         false},
        {"negative id", R"({"displays":[{"id":-1,"area":[0,0,1,1],"dx":1,"dy":2}]})", false},
        {"fractional id", R"({"displays":[{"id":1.0,"area":[0,0,1,1],"dx":1,"dy":2}]})", false},
        {"missing key", R"({"displays":[{"id":1,"area":[0,0,1,1],"dx":1}]})", false},
        {"missing key in the area",
         R"({"displays":[{"id":1,"area":{"x":0,"y":0,"w":1},"dx":1,"dy":2}]})", false},
        {"array one value short", R"({"displays":[[1,[0,0,1],1,2]]})", false},
        {"number out of range", R"({"displays":[{"id":1,"area":[0,0,1,1],"dx":1e999,"dy":2}]})",
         false},
        {"repeated key", R"({"displays":[],"displays":[]})", false},
        {"no displays key", R"({})", false},
        {"not JSON", "dictation", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SavedPositions::from_text(c.text).has_value(), c.readable) << c.name;
    }
}

// The stored pixels are divided by the scale, then the point must fall inside a usable area.
// "200,10" at scale 2 gives 100, 5, which is on the laptop's frame but under its menu bar, so
// nothing is migrated.
TEST(LegacyPosition, MigratesOnePhysicalPixelPosition) {
    struct Case {
        const char* name;
        const char* text;
        double scale;
        std::optional<Point> recorded;  // the board position of the one entry
    };
    const Case cases[] = {
        {"blanks around either number", " 200 , 100 ", 2, Point{100, 50}},
        {"a third number is ignored", "200,100,7", 2, Point{100, 50}},
        {"a semicolon", "200;100", 2, std::nullopt},
        {"an empty second piece", "200,", 2, std::nullopt},
        {"one number", "200", 2, std::nullopt},
        {"scale 0", "200,100", 0, std::nullopt},
        {"scale NaN", "200,100", kNaN, std::nullopt},
        {"outside every usable area", "200,10", 2, std::nullopt},
        {"on the second display", "3000,200", 1, Point{3000, 200}},
    };
    for (const auto& c : cases) {
        auto migrated = migrate_legacy(c.text, kTwo, c.scale);
        ASSERT_EQ(migrated.has_value(), c.recorded.has_value()) << c.name;
        // The refusals are settled by the assertion above; going on would dereference an empty
        // optional.
        if (!migrated) continue;
        ASSERT_EQ(migrated->displays.size(), 1u) << c.name;
        const SavedDisplay& d = migrated->displays.front();
        // Area origin plus offset gives the board position again, so one expected point covers
        // both displays.
        EXPECT_EQ((Point{d.area.x + d.dx, d.area.y + d.dy}), *c.recorded) << c.name;
    }
}

// The capsule is centred across, with its middle at three quarters of the usable height: 25 +
// 656.25 - 30 = 651.25. The panel adds 12 points above and below, 60 + 24 = 84. A notice of 40
// adds itself and a gap of 8, making 132, and the panel grows upwards while the capsule stays put.
TEST(CapsuleLayout, PanelAroundTheCapsule) {
    using overlay_geometry::compute_overlay_layout;
    struct Case {
        const char* name;
        double capsule_width;
        double notice_height;
        Rect capsule;
        Rect panel;
    };
    // The panel is 360 wide for both capsule widths, so its left edge stays at 540 and only the
    // inset changes: 70 points for the narrow capsule, 30 for the wide one.
    const Case cases[] = {
        {"no notice", 220, 0, Rect{610, 651.25, 220, 60}, Rect{540, 639.25, 360, 84}},
        {"a 40-point notice above the capsule", 220, 40, Rect{610, 651.25, 220, 60},
         Rect{540, 591.25, 360, 132}},
        {"widest capsule: 30 points in", 300, 0, Rect{570, 651.25, 300, 60},
         Rect{540, 639.25, 360, 84}},
    };
    for (const auto& c : cases) {
        const auto layout =
            compute_overlay_layout({Point{1, 2}, kLaptop.area, c.capsule_width, c.notice_height});
        EXPECT_EQ(layout.capsule, c.capsule) << c.name;
        EXPECT_EQ(layout.panel, c.panel) << c.name;
    }
    // The same sums run below zero here: (100 - 360) / 2 = -130 across, and 30 - 30 - 12 = -12
    // down.
    const auto tiny = compute_overlay_layout({std::nullopt, Rect{0, 0, 100, 40}, 220, 0});
    EXPECT_EQ(tiny.panel, (Rect{-130, -12, 360, 84})) << "a small area is not clamped";
}

}  // namespace
}  // namespace quendle::macos
