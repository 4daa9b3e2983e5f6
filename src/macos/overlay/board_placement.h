#pragma once
// Where the dictation board appears and where it was when it was hidden:
// per display, in "dictation-board-positions.json" in the application data
// directory. Nothing here reports an error: a missing directory, a damaged
// file, a failed write or a window on no display end the operation quietly,
// leaving the window where it is and the file as it was.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "macos/overlay/saved_positions.h"
#include "shell/shell.h"

namespace quendle::macos {

inline constexpr char kBoardPositionsFile[] = "dictation-board-positions.json";
inline constexpr char kLegacyBoardPositionFile[] = "dictation-board-position.txt";

// The application data directory joined with `name`; none without one.
std::optional<std::string> overlay_file(std::string_view name);
// The file's whole text; none when it cannot be read.
std::optional<std::string> read_overlay_file(const std::string& path);
// Writes the whole text to `temporary`, then renames it over `path`; no
// sync. False on any failure, which leaves `path` whole (a temporary file
// may remain).
bool replace_overlay_file(const std::string& path, const std::string& temporary,
                          std::string_view text);

// The positions file; else the older single-position file migrated for
// these displays; else none saved. A migration reaches the file only when a
// later remember stores it.
SavedPositions load_overlay_positions(std::span<const Screen> screens, double primary_scale_factor);
void store_overlay_positions(const SavedPositions& positions);

// Places the window on the target window's display, else the pointer's, at
// the position saved for it. Any thread.
void position_dictation_board(shell::App& app, const std::string& label);
// Records the window's position for the display under its centre. Event-loop thread.
void remember_board_position(shell::App& app, const std::string& label);

}  // namespace quendle::macos
