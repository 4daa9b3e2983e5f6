/*
 * Keeps the account epoch and the native-session flag in step. A plain bump raises the epoch
 * unconditionally, while a rejection counts only for the epoch its credentials were captured
 * under. Either way auth_epoch_changed comes after the raise and does not raise anything itself.
 * Committing a rejection and running its effects are separate steps, so a caller can commit inside
 * a callback and announce afterwards.
 */
#include "macos/session/account_change.h"

#include "analytics/service/account_binding.h"
#include "analytics/voice/auth_transition.h"
#include "common/debug_log.h"
#include "config/native_session.h"
#include "desktop_auth/refresh.h"
#include "desktop_auth/session.h"
#include "dictation_state/auth_epoch.h"
#include "macos/session/session_control.h"

namespace quendle::macos {

std::uint64_t bump_auth_epoch(shell::App& app) {
    const std::uint64_t epoch = dictation_state::bump_auth_epoch();
    auth_epoch_changed(app, epoch);
    return epoch;
}

void auth_epoch_changed(shell::App& app, std::uint64_t epoch) {
    analytics::voice::finish_for_auth_transition("account_changed");
    analytics::service::sign_out();
    debug_log("auth epoch changed to " + std::to_string(epoch));
    on_auth_epoch_changed(app, epoch);
}

std::optional<std::uint64_t> commit_native_session_rejection(std::uint64_t epoch) {
    // With 4 captured and 5 already current the raise fails, and the flag, which now speaks for
    // the newer epoch, is left alone.
    if (!dictation_state::bump_auth_epoch_if(epoch)) return std::nullopt;
    config::NATIVE_SESSION_AUTHORIZED().store(false);
    return epoch + 1;
}

void mark_native_session_unauthorized(shell::App& app, std::uint64_t epoch) {
    if (auto new_epoch = commit_native_session_rejection(epoch)) {
        native_session_rejected(app, *new_epoch);
        return;
    }
    debug_log("native session: ignored a rejection from an older auth epoch");
}

void native_session_rejected(shell::App& app, std::uint64_t new_epoch) {
    // Must precede auth_epoch_changed, which closes trackers as "account_changed"; the other order
    // would lose the rejection's own reason.
    analytics::voice::finish_for_auth_transition("unauthorized");
    auth_epoch_changed(app, new_epoch);
    (void)app.emit("native-session-unauthorized", Json(nullptr));
}

void record_native_session_result(shell::App& app,
                                  const desktop_auth::DesktopAuthCommandError* error,
                                  std::string_view server_id) {
    if (!error) {
        config::NATIVE_SESSION_AUTHORIZED().store(true);
        return;
    }
    // While a session is still stored for the server, even an invalidating error changes neither
    // flag nor epoch.
    if (!desktop_auth::desktop_auth_error_invalidates_session(*error) ||
        desktop_auth::has_session(server_id))
        return;
    // A swap: two invalidating errors at once raise the epoch only once.
    if (config::NATIVE_SESSION_AUTHORIZED().exchange(false)) bump_auth_epoch(app);
}

}  // namespace quendle::macos
