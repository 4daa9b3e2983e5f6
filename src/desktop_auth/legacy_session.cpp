/*
 * Reads, writes and deletes a server's stored session record and keeps the
 * NATIVE_SESSION_AUTHORIZED flag in step with the outcome. The record functions pass the same
 * gates in order: a valid server id, a legacy profile, then a credential directory. They take no
 * CredentialSync lock themselves; a caller that must pair a token check with a change runs both
 * through CredentialSync, whose one mutex covers the read, the comparison and the action.
 */
#include "desktop_auth/legacy_session.h"

#include "config/native_session.h"
#include "config/settings.h"
#include "desktop_auth/profile.h"
#include "session_store/website.h"

namespace quendle::desktop_auth {

Result<std::optional<StoredSessionRecord>, std::string> read_session_record(
    shell::App& app, std::string_view server_id, bool local_debug) {
    if (auto valid = config::validate_server_id(server_id); !valid)
        return make_err(std::move(valid).error());
    if (!is_legacy_profile(server_id)) {
        config::NATIVE_SESSION_AUTHORIZED().store(false);
        return std::optional<StoredSessionRecord>();
    }
    auto base = session_store::credential_directory(app);
    if (!base) return make_err(std::move(base).error());
    auto record = session_store::read(base.value(), server_id, local_debug);
    if (!record) return record;
    // Finding no record is a successful read as well, and it turns the flag off.
    config::NATIVE_SESSION_AUTHORIZED().store(record.value().has_value());
    return record;
}

Result<void, std::string> write_session_record(shell::App& app, std::string_view server_id,
                                               const StoredSessionRecord& record,
                                               bool local_debug) {
    if (auto valid = config::validate_server_id(server_id); !valid) return valid;
    if (!is_legacy_profile(server_id))
        return make_err(std::string("legacy session writes are disabled for this server profile"));
    auto base = session_store::credential_directory(app);
    if (!base) return make_err(std::move(base).error());
    if (auto written = session_store::write(base.value(), server_id, local_debug, record); !written)
        return written;
    config::NATIVE_SESSION_AUTHORIZED().store(true);
    return {};
}

Result<void, std::string> delete_session_record(shell::App& app, std::string_view server_id,
                                                bool local_debug) {
    if (auto valid = config::validate_server_id(server_id); !valid) return valid;
    if (!is_legacy_profile(server_id))
        return make_err(std::string("legacy session deletes are disabled for this server profile"));
    // Cleared ahead of the directory lookup, so the flag stays false even when that lookup or the
    // removal fails. A later successful read sets it again from what the store holds.
    config::NATIVE_SESSION_AUTHORIZED().store(false);
    auto base = session_store::credential_directory(app);
    if (!base) return make_err(std::move(base).error());
    return session_store::remove(base.value(), server_id, local_debug);
}

// The mutex is not recursive, so an action must not call back into the same CredentialSync.
bool CredentialSync::update(const Action& action) {
    std::lock_guard hold(mu_);
    return action();
}

bool CredentialSync::replace_if_current(const std::string& expected, const Reader& reader,
                                        const Action& action) {
    std::lock_guard hold(mu_);
    // An absent token never equals a string, so without a record the action is skipped and false
    // is returned.
    if (reader() != expected) return false;
    return action();
}

bool CredentialSync::delete_if_current(const std::optional<std::string>& expected,
                                       const Reader& reader, const Action& action) {
    std::lock_guard hold(mu_);
    if (expected && reader() != *expected) return false;
    return action();
}

bool CredentialSync::reject_if_current(const std::optional<std::string>& rejected,
                                       const Reader& reader, const Action& action) {
    std::lock_guard hold(mu_);
    // The reader runs even without a rejected token, unlike in delete_if_current; its answer then
    // has no effect.
    if (!rejection_targets_current(rejected, reader())) return false;
    return action();
}

bool rejection_targets_current(const std::optional<std::string>& rejected,
                               const std::optional<std::string>& current) {
    // With "a" rejected, a current "b" or no current token gives false.
    return !rejected || rejected == current;
}

CredentialSync& LEGACY_CREDENTIALS() {
    // Initialisation of a local static is thread-safe, and since the object is never deleted it
    // stays usable during static destruction at exit.
    static auto* sync = new CredentialSync();
    return *sync;
}

}  // namespace quendle::desktop_auth
