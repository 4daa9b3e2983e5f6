#pragma once
// The commands through which the pages drive the overlay window: showing
// and hiding the dictation board, and the native capsule's commands (its
// measured size, hover, saved state, copy, dismissal and notice actions),
// with the recovery command that opens a System Settings pane or sends the
// main page to the view that helps. All synchronous, on the event-loop
// thread; a refused call changes nothing.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_table.h"
#include "common/result.h"
#include "dictation_state/snapshot.h"
#include "shell/shell.h"

namespace quendle::macos {

// True while the board was last shown in the state "preparing"; the
// readiness gate clears it and hides the board.
std::atomic<bool>& DICTATION_BOARD_PREPARING();

struct DictationBoardRequest {
    std::string state;
    std::optional<std::string> text;
    std::optional<std::string> notice;
    std::optional<std::string> mode;
    std::optional<std::string> target_language;
    std::optional<std::uint64_t> session_id;
    std::optional<std::uint64_t> started_at_ms;
    std::optional<std::uint64_t> limit_ms;
};

// "show_dictation_board": checks in order, then the board form, placement
// of a hidden board, the flag, "dictation-board" to every page, and show.
Result<void, std::string> present_dictation_board(shell::App& app,
                                                  const DictationBoardRequest& request);
// Remembers the overlay's position whatever its form, then hides it.
Result<void, std::string> hide_dictation_board(shell::App& app);

// The capsule's snapshot for the calling window: "forbidden window" outside
// "main" and "overlay", "stale dictation session" unless the capsule shows
// exactly this session number in decimal.
Result<dictation_state::DictationSnapshot, std::string> capsule_snapshot(
    const std::string& window_label, const std::string& session_id);

struct CapsuleLayoutSizes {
    double capsule_width = 220;
    double notice_height = 0;
    double notice_width = 0;
};
Result<void, std::string> set_native_overlay_layout(shell::App& app,
                                                    const std::string& window_label,
                                                    const std::string& session_id,
                                                    const CapsuleLayoutSizes& sizes);
Result<bool, std::string> capsule_result_is_saved(const std::string& window_label,
                                                  const std::string& session_id);
Result<void, std::string> copy_native_dictation_result(const std::string& window_label,
                                                       const std::string& session_id);
Result<void, std::string> dismiss_native_dictation(shell::App& app, const std::string& window_label,
                                                   const std::string& session_id,
                                                   bool discard_unsaved, bool copied_unsaved);
Result<void, std::string> request_native_overlay_action(shell::App& app,
                                                        const std::string& window_label,
                                                        const std::string& session_id,
                                                        const std::string& action);
// A System Settings pane through the system opener, or "dictation-recovery"
// {"action","resultId"} to every page after restoring the main window.
Result<void, std::string> open_dictation_recovery(shell::App& app, const std::string& action,
                                                  std::optional<std::uint64_t> session_id);

// The nine rows.
void register_overlay_commands(commands::CommandTable& table);

}  // namespace quendle::macos
