/*
 * Answers which credentials an owner may send now and handles their refusal. Website profiles are
 * checked by stored identity, other servers by the access token in the legacy record. The kind
 * chosen in native_credentials decides the path in reject_credential: a request sent without a
 * legacy token is judged by epoch alone.
 */
#include "macos/session/owner_credentials.h"

#include "common/debug_log.h"
#include "config/settings.h"
#include "desktop_auth/authorized_request.h"
#include "desktop_auth/legacy_session.h"
#include "desktop_auth/profile.h"
#include "macos/session/account_change.h"

namespace quendle::macos {
namespace {

using dictation_state::Coded;

std::optional<std::string> read_current_credential(shell::App& app, const std::string& server_id) {
    auto record =
        desktop_auth::read_session_record(app, server_id, config::dictation_local_debug());
    // A failed read and an absent record look the same to callers, who report both as
    // "unauthorized".
    if (!record || !record.value()) return std::nullopt;
    return record.value()->access_token;
}

}  // namespace

Result<NativeCredentials, Coded> native_credentials(shell::App& app,
                                                    const dictation_state::CapturedOwner& owner) {
    if (desktop_auth::is_website_profile(owner.server_id)) {
        auto identity = desktop_auth::native_session_identity(owner.server_id);
        if (!identity) return make_err(Coded("unauthorized"));
        // A session may exist but belong to someone who signed in after the recording began; its
        // credentials must not be used for this owner.
        if (identity.value().local_scope_id != owner.scope)
            return make_err(Coded("account_changed"));
        return NativeCredentials{std::nullopt, identity.value().session_id};
    }
    auto token = read_current_credential(app, owner.server_id);
    if (!token) return make_err(Coded("unauthorized"));
    return NativeCredentials{std::move(token), std::nullopt};
}

void reject_credential(shell::App& app, const dictation_state::CapturedOwner& owner,
                       const std::optional<std::string>& legacy_token) {
    if (!legacy_token) {
        mark_native_session_unauthorized(app, owner.auth_epoch);
        return;
    }
    // Filled only if the callback runs and the epoch was still the owner's. The callback just
    // commits; the effects wait until reject_if_current has returned.
    std::optional<std::uint64_t> new_epoch;
    desktop_auth::LEGACY_CREDENTIALS().reject_if_current(
        legacy_token, [&] { return read_current_credential(app, owner.server_id); },
        [&] {
            new_epoch = commit_native_session_rejection(owner.auth_epoch);
            return new_epoch.has_value();
        });
    if (new_epoch) {
        native_session_rejected(app, *new_epoch);
    } else {
        debug_log("native session: ignored a rejection of a refreshed token or an older epoch");
    }
}

}  // namespace quendle::macos
