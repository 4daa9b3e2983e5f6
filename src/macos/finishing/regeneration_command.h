#pragma once
// The row "regenerate_dictation_result": the main page asks for a new answer
// or translation of a result in its history.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_table.h"
#include "common/result.h"
#include "common/time.h"
#include "dictation_state/types.h"
#include "macos/finishing/regeneration.h"
#include "shell/shell.h"

namespace quendle::macos {

// What the page sends, as decoded.
struct RegenerationArgs {
    std::string local_scope_id;
    std::string result_id;
    std::string mode;
    std::string transcript;
    std::optional<std::string> target_language;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::uint64_t> completed_at_ms;
};

inline constexpr std::size_t kMaxRegeneratedTranscript = 10'000;

// The request the regeneration gets, or "server" {"reason": "not_regenerable"}
// for a mode other than "assistant" or "translation", a blank result id or
// transcript, or a transcript over 10,000 characters. A missing completion
// time is now on `clock`.
Result<RegenerationRequest, dictation_state::Coded> regeneration_request(
    const RegenerationArgs& args, Clock& clock);

// Main window only ("unauthorized" for another); the new generation's number
// or why none was opened.
Result<std::uint64_t, dictation_state::Coded> regenerate_dictation_result(
    shell::App& app, const std::string& window_label, const RegenerationArgs& args,
    const RegenerationServices& services, Clock& clock = system_clock());

// The credentials of a regeneration's owner, read and withdrawn through `app`.
RegenerationServices process_regeneration_services(shell::App& app);

void register_regeneration_command(commands::CommandTable& table);

}  // namespace quendle::macos
