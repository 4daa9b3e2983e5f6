/*
 * Keeps one board position per display in a small file and applies it when the board is placed.
 * Placing picks a display, loads the saved positions and moves the window; remembering finds the
 * display under the window, loads the same positions, changes one entry and writes the whole set
 * back. Both work in the coordinates that the display list and the window state report.
 */
#include "macos/overlay/board_placement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "macos/overlay/displays.h"
#include "shell/paths.h"

namespace quendle::macos {

std::optional<std::string> overlay_file(std::string_view name) {
    auto dir = shell::app_data_directory();
    if (!dir) return std::nullopt;
    return dir.value() + "/" + std::string(name);
}

std::optional<std::string> read_overlay_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file gives an empty text rather than none: inserting no characters sets the failbit
    // of `text`, not a state of `in`.
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

bool replace_overlay_file(const std::string& path, const std::string& temporary,
                          std::string_view text) {
    // Truncation discards what an earlier failed attempt may have left under the temporary name.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < text.size()) {
        // A write may take only part of the data: if 200 of 300 bytes go out, the next round
        // starts at offset 200 with 100 left. An interrupted call is simply repeated.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // Closed on the failure path too, and its result counts because a delayed write error can
    // surface here.
    const bool closed = ::close(fd) == 0;
    // A short write must never replace a whole file with a part of one.
    if (written != text.size() || !closed) return false;
    // The rename swaps the file in one step, so a reader finds either the old text or the new one.
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

SavedPositions load_overlay_positions(std::span<const Screen> screens,
                                      double primary_scale_factor) {
    if (auto path = overlay_file(kBoardPositionsFile)) {
        if (auto text = read_overlay_file(*path)) {
            // A file that exists but does not parse falls through to the older format, just like a
            // missing one.
            if (auto saved = SavedPositions::from_text(*text)) return *saved;
        }
    }
    if (auto path = overlay_file(kLegacyBoardPositionFile)) {
        if (auto text = read_overlay_file(*path)) {
            if (auto migrated = migrate_legacy(*text, screens, primary_scale_factor))
                return *migrated;
        }
    }
    return SavedPositions{};
}

void store_overlay_positions(const SavedPositions& positions) {
    auto path = overlay_file(kBoardPositionsFile);
    if (!path) return;
    std::error_code ignored;
    // The error can be ignored: without the directory, opening the temporary file fails and
    // nothing is stored.
    std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ignored);
    (void)replace_overlay_file(*path, *path + ".tmp", positions.to_text());
}

void position_dictation_board(shell::App& app, const std::string& label) {
    const auto displays = screens();
    // Must return before a display is chosen, since the chosen index would have nothing to refer
    // to.
    if (displays.empty()) {
        (void)app.center_window(label);
        return;
    }
    const auto& screen = displays[choose_screen(displays, target_window_rect(), mouse_location())];
    const SavedPositions saved = load_overlay_positions(displays, primary_scale_factor());
    const auto size = logical_size(app, label);
    const auto at = place(screen, saved, size.x, size.y);
    (void)app.set_window_position(label, at.x, at.y);
}

void remember_board_position(shell::App& app, const std::string& label) {
    const shell::WindowState state = app.window_state(label);
    if (!state.exists) return;
    const auto displays = screens();
    const Rect window{state.x, state.y, state.width, state.height};
    auto index = screen_at(displays, window.center());
    if (!index) return;
    // The whole set is reloaded so that rewriting the file keeps the positions of the other
    // displays; nothing is written when `record` returns false.
    SavedPositions saved = load_overlay_positions(displays, primary_scale_factor());
    if (saved.record(displays[*index], state.x, state.y)) store_overlay_positions(saved);
}

}  // namespace quendle::macos
