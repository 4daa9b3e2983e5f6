#pragma once
// The commands through which the pages read and acknowledge the published
// dictation state, and the main page lists and acknowledges pending results.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "dictation_state/delivery.h"

namespace quendle::dictation_state {

// Any window. The gate's account's snapshot; null when `scope` is given and is
// not the gate's scope.
std::optional<DictationSnapshot> get_dictation_state(const std::optional<std::string>& scope,
                                                     const ResultsContext& ctx = process_results());
// Any window. The capsule's view, gate scope read while DICTATION_STATE is held.
std::optional<DictationSnapshot> get_capsule_dictation_state(
    const ResultsContext& ctx = process_results());
// Any window. Clears the snapshot when it is this session's and terminal.
bool ack_dictation_state(std::uint64_t session_id, const ResultsContext& ctx = process_results());
// Main window only. Empty for another account, or when the account, epoch or
// server changed while the files were read.
Result<std::vector<PendingResult>, std::string> list_pending_dictation_results(
    shell::App& app, const std::string& window_label, const std::string& scope,
    const ResultsContext& ctx = process_results());
// Main window only. On success every page hears "capsule-result-saved".
Result<bool, std::string> ack_dictation_result(
    shell::App& app, const std::string& window_label, const std::string& scope,
    const std::string& result_id, std::uint64_t generation, std::uint64_t revision,
    const std::optional<std::string>& producer_id,
    const std::optional<HistorySupersession>& superseded_by,
    const ResultsContext& ctx = process_results());

// Adds the five rows, bound to `ctx` (which must outlive the table).
void register_dictation_state_commands(commands::CommandTable& table,
                                       const ResultsContext& ctx = process_results());

}  // namespace quendle::dictation_state
