/*
 * Turns the pages' commands into changes of the readiness gate and into calls that finish or
 * cancel a dictation. The gate command passes its window, owner and reason checks before it
 * changes state, then applies the new gate under the lock and raises the account epoch once the
 * lock is released. The finish and cancel rows take an optional session id and answer with whether
 * there was something to end.
 */
#include "macos/session/session_commands.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/unicode.h"
#include "config/windows.h"
#include "macos/overlay/board_commands.h"
#include "macos/session/account_change.h"
#include "macos/session/session_control.h"

namespace quendle::macos {
namespace {

constexpr std::size_t kMaxOwnerBytes = 512;
constexpr std::array<std::string_view, 5> kBlockReasons = {"checking_session", "account_syncing",
                                                           "account_sync_failed",
                                                           "sign_in_required", "setup_required"};

// A missing, blank or over-long id becomes no owner. The limit counts bytes after trimming: 512
// bytes pass, 513 do not.
std::optional<std::string> gate_owner_of(const std::optional<std::string>& local_scope_id) {
    if (!local_scope_id) return std::nullopt;
    std::string owner = trim_unicode_whitespace(*local_scope_id);
    if (owner.empty() || owner.size() > kMaxOwnerBytes) return std::nullopt;
    return owner;
}

}  // namespace

Result<void, std::string> set_native_dictation_gate(
    shell::App& app, const std::string& window_label,
    const std::optional<std::string>& block_reason,
    const std::optional<std::string>& local_scope_id,
    Guarded<dictation_state::NativeDictationGate>& gate) {
    if (auto allowed = config::ensure_main_window(window_label); !allowed) return allowed;
    std::optional<std::string> owner = gate_owner_of(local_scope_id);
    // A blocked gate may come without an owner, while a ready one may not, because a start takes
    // its owner from the gate.
    if (!block_reason && !owner)
        return make_err(std::string("ready native dictation requires an account owner"));
    if (block_reason &&
        std::find(kBlockReasons.begin(), kBlockReasons.end(), *block_reason) == kBlockReasons.end())
        return make_err(std::string("unknown native dictation readiness reason"));

    Result<void, std::string> hidden;
    bool switched = false;
    {
        auto held = gate.lock();
        switched = held->apply(block_reason, std::move(owner));
        const bool preparing =
            block_reason && dictation_state::native_dictation_is_preparing(*block_reason);
        // The operand order matters: a preparing reason short-circuits before the exchange and
        // leaves the flag raised. Otherwise the flag is cleared even when the overlay window does
        // not exist, and a repeated call finds it false and hides nothing.
        if (!preparing && DICTATION_BOARD_PREPARING().exchange(false) &&
            app.window_exists(shell::kOverlayLabel))
            hidden = app.hide_window(shell::kOverlayLabel);
    }
    // Raised even when the hide failed: the gate already names the new
    // account, and the old one's recording and board must not outlive it.
    if (switched) bump_auth_epoch(app);
    return hidden;
}

void register_native_dictation_commands(commands::CommandTable& table, SessionControl& control) {
    table.add({"set_native_dictation_gate", commands::Run::sync,
               [](commands::CommandContext& c) -> commands::CommandResult {
                   QUENDLE_TRY(reason, c.args.optional<std::string>("blockReason"));
                   QUENDLE_TRY(scope, c.args.optional<std::string>("localScopeId"));
                   return commands::text_reply(
                       set_native_dictation_gate(c.app, c.window_label, reason, scope));
               }});
    table.add({"finish_native_dictation", commands::Run::sync,
               [&control](commands::CommandContext& c) -> commands::CommandResult {
                   QUENDLE_TRY(session, c.args.optional<std::uint64_t>("sessionId"));
                   return Json(finish_native_dictation(c.app, session, control));
               }});
    table.add({"cancel_native_dictation", commands::Run::sync,
               [&control](commands::CommandContext& c) -> commands::CommandResult {
                   QUENDLE_TRY(session, c.args.optional<std::uint64_t>("sessionId"));
                   // A cancel that ended nothing leaves the board alone. After a real cancel, a
                   // failed hide becomes an error reply although the dictation is already
                   // cancelled.
                   if (!cancel_native_dictation(c.app, session, control)) return Json(false);
                   if (auto hidden = hide_dictation_board(c.app); !hidden)
                       return make_err(Json(std::move(hidden).error()));
                   return Json(true);
               }});
}

}  // namespace quendle::macos
