/*
 * Checks where the board appears and what is written about its position, using real files in a
 * simulated world. Showing a hidden board reads the saved positions and picks a display; hiding it
 * records where it stood. The tests therefore alternate show, move and hide, and must hide the
 * board before they can see a new placement. Files that are missing, old, corrupt or unwritable
 * must not make either command fail.
 */
#include "macos/overlay/board_placement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/overlay_world.h"

namespace quendle::testing {
namespace {

std::optional<std::string> read(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, since a fresh world may not have them and the stream would
// then fail without a word.
void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// Places the board only if it is hidden at the time of the call; a visible board just reports
// where it already is.
std::pair<double, double> shown_at(OverlayWorld& w) {
    EXPECT_TRUE(w.call("main", "show_dictation_board", {{"state", "recording"}}).ok);
    return {w.overlay().x, w.overlay().y};
}

constexpr char kLaptopEntry[] =
    R"({"displays":[{"id":1,"area":{"x":0.0,"y":25.0,"w":1440.0,"h":875.0},"dx":)";

// The older file holds physical pixels, so at scale 2 "1200,400" becomes 600, 200. Showing only
// reads it. Hiding writes the new format even though the board was not moved, with dy = 200 - 25 =
// 175.
TEST(BoardPositions, TheOlderTextFileIsMigratedAndWrittenOnlyAtTheNextRemember) {
    OverlayWorld w;  // one display at scale 2
    write(w.file(macos::kLegacyBoardPositionFile), "1200,400");
    EXPECT_EQ(shown_at(w), (std::pair{600.0, 200.0}));
    EXPECT_FALSE(std::filesystem::exists(w.file(macos::kBoardPositionsFile)));

    ASSERT_TRUE(w.call("main", "hide_dictation_board").ok);
    EXPECT_EQ(read(w.file(macos::kBoardPositionsFile)),
              std::string(kLaptopEntry) + R"(600.0,"dy":175.0}]})");
    EXPECT_EQ(read(w.file(macos::kLegacyBoardPositionFile)), "1200,400") << "never rewritten";
}

TEST(BoardPositions, ACorruptFileIsReadAsMissingAndReplaced) {
    OverlayWorld w;
    // This is valid JSON, but the entry lacks its area and offsets. The whole file then counts as
    // absent and the default place is used.
    write(w.file(macos::kBoardPositionsFile), R"({"displays":[{"id":1}]})");
    EXPECT_EQ(shown_at(w), (std::pair{440.0, 142.5}));
    (void)w.app.set_window_position(shell::kOverlayLabel, 10, 30);
    ASSERT_TRUE(w.call("main", "hide_dictation_board").ok);
    EXPECT_EQ(read(w.file(macos::kBoardPositionsFile)),
              std::string(kLaptopEntry) + R"(10.0,"dy":5.0}]})");
}

// Hiding succeeds in both halves, so a position that cannot be saved never keeps the board on
// screen. In the second half the old file must survive unchanged, which holds because new text
// goes to the temporary name first.
TEST(BoardPositions, NothingIsSavedForAWindowOnNoDisplayOrAFailedWrite) {
    OverlayWorld w;
    (void)shown_at(w);
    (void)w.app.set_window_position(shell::kOverlayLabel, -5000, 10);
    ASSERT_TRUE(w.call("main", "hide_dictation_board").ok);
    EXPECT_FALSE(std::filesystem::exists(w.file(macos::kBoardPositionsFile)));

    const std::string old = std::string(kLaptopEntry) + R"(1.0,"dy":2.0}]})";
    write(w.file(macos::kBoardPositionsFile), old);
    // The temporary name taken by a folder: nothing can be written there.
    std::filesystem::create_directories(w.file(std::string(macos::kBoardPositionsFile) + ".tmp"));
    (void)shown_at(w);
    (void)w.app.set_window_position(shell::kOverlayLabel, 300, 300);
    ASSERT_TRUE(w.call("main", "hide_dictation_board").ok);
    EXPECT_EQ(read(w.file(macos::kBoardPositionsFile)), old);
}

TEST(BoardPositions, AHiddenBoardGoesToTheTargetWindowsDisplayAtItsSavedPlace) {
    OverlayWorld w;
    // The simulated displays count y upwards from the bottom of the main one, while saved areas
    // count downwards from its top. The upper display thus starts at 900 - (900 + 1080) = -1080.
    w.platform.set_displays(
        {sim::SimDisplay{1, true, {0, 0, 1440, 900}, {0, 0, 1440, 875}, 2},
         sim::SimDisplay{2, false, {0, 900, 1920, 1080}, {0, 900, 1920, 1080}, 1}});
    w.platform.set_pointer({100, 100});
    // The board was last hidden on the upper display.
    write(
        w.file(macos::kBoardPositionsFile),
        R"({"displays":[{"id":2,"area":{"x":0.0,"y":-1080.0,"w":1920.0,"h":1080.0},"dx":50.0,"dy":60.0}]})");
    EXPECT_EQ(shown_at(w), (std::pair{440.0, 142.5})) << "the pointer's display, nothing saved";
    ASSERT_TRUE(w.call("main", "hide_dictation_board").ok);

    const std::int32_t pid = w.platform.add_app(sim::AppSetup{"com.example.Editor"});
    const std::uint32_t window = w.platform.front_window(pid);
    // The window's centre, 500, -500, lies on the upper display and outranks the pointer on the
    // lower one. The saved offset gives 0 + 50 and -1080 + 60 = -1020.
    w.platform.move_window(window, {100, -800, 800, 600});
    macos::BOARD_TARGET_WINDOW().store(window);
    EXPECT_EQ(shown_at(w), (std::pair{50.0, -1020.0}));

    macos::BOARD_TARGET_WINDOW().store(window + 1000);  // gone: the pointer decides
    ASSERT_TRUE(w.call("main", "hide_dictation_board").ok);
    EXPECT_EQ(shown_at(w), (std::pair{440.0, 142.5}));
}

// With no display to measure, the board is centred in 1920 by 1080, at 680, 430. Hiding then has
// no display to record it under, so no file appears.
TEST(BoardPositions, WithoutDisplaysTheShellCentresTheBoard) {
    OverlayWorld w;
    w.platform.set_displays({});
    EXPECT_EQ(shown_at(w), (std::pair{(1920.0 - 560) / 2, (1080.0 - 220) / 2}));
    ASSERT_TRUE(w.call("main", "hide_dictation_board").ok);
    EXPECT_FALSE(std::filesystem::exists(w.file(macos::kBoardPositionsFile)));
}

}  // namespace
}  // namespace quendle::testing
