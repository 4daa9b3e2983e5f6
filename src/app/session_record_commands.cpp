/*
 * Serves the main window's commands to read, write and delete stored session records. Each handler
 * decodes its arguments, turns away callers other than the main window, and then works on the
 * record for the given server id and debug flag. Writes and deletes run as an action under
 * LEGACY_CREDENTIALS, so that checking the current token and changing the record belong to one
 * locked operation. The action leaves its error or new epoch in an Outcome, which finish turns
 * into the reply once the lock is released.
 */
#include "app/session_record_commands.h"

#include "config/windows.h"
#include "desktop_auth/legacy_session.h"
#include "dictation_state/auth_epoch.h"
#include "macos/session/account_change.h"

namespace quendle::app {

using commands::CommandContext;
using commands::CommandResult;
using commands::CommandTable;
using commands::Run;

namespace {

using desktop_auth::LEGACY_CREDENTIALS;
using session_store::StoredSessionRecord;

// An empty result means the caller may go on; a value is the error to reply with.
std::optional<Json> main_window_rejection(const CommandContext& c) {
    auto allowed = config::ensure_main_window(c.window_label);
    if (allowed) return std::nullopt;
    return Json(std::move(allowed).error());
}

// The reader of the lock operations: the current record's token, where a
// failed read counts as no record.
desktop_auth::CredentialSync::Reader current_token(shell::App& app, const std::string& server_id,
                                                   bool local_debug) {
    // The reader runs after this function has returned, so the id and the flag are copied into it.
    // Only `app` is held by reference and must outlive the reader.
    return [&app, server_id, local_debug]() -> std::optional<std::string> {
        auto read = desktop_auth::read_session_record(app, server_id, local_debug);
        if (!read || !read.value()) return std::nullopt;
        return read.value()->access_token;
    };
}

// What an action under LEGACY_CREDENTIALS leaves for after the lock.
struct Outcome {
    std::optional<std::string> error;
    // Stays empty when the action did not run, failed, or only refreshed a token.
    std::optional<std::uint64_t> epoch;  // raised inside the lock
};

// The epoch is raised under the lock, but announced only after it is released.
CommandResult finish(shell::App& app, bool ran, const Outcome& outcome) {
    // A storage error wins over the flag. With no error, false is a normal reply: the action was
    // not carried out, for instance because the expected token was no longer the current one.
    if (outcome.error) return make_err(Json(*outcome.error));
    if (outcome.epoch) macos::auth_epoch_changed(app, *outcome.epoch);
    return Json(ran);
}

CommandResult session_record_read(CommandContext& c) {
    QUENDLE_TRY(server_id, c.args.required<std::string>("serverId"));
    QUENDLE_TRY(local_debug, c.args.required<bool>("localDebug"));
    if (auto rejected = main_window_rejection(c)) return make_err(std::move(*rejected));
    auto read = desktop_auth::read_session_record(c.app, server_id, local_debug);
    if (!read) return make_err(Json(std::move(read).error()));
    // Having no record is not an error; the page gets null.
    return read.value() ? read.value()->to_json() : Json(nullptr);
}

CommandResult session_record_write(CommandContext& c) {
    QUENDLE_TRY(server_id, c.args.required<std::string>("serverId"));
    QUENDLE_TRY(session, c.args.required_record<StoredSessionRecord>(
                             "session", session_store::decode_stored_session_record));
    QUENDLE_TRY(local_debug, c.args.required<bool>("localDebug"));
    QUENDLE_TRY(refresh, c.args.optional<bool>("refresh"));
    QUENDLE_TRY(expected, c.args.optional<std::string>("expectedAccessToken"));
    if (auto rejected = main_window_rejection(c)) return make_err(std::move(*rejected));

    shell::App& app = c.app;
    Outcome outcome;
    auto write = [&] {
        auto written = desktop_auth::write_session_record(app, server_id, session, local_debug);
        // The boolean only tells the lock operation whether the write worked, so the error text
        // has to leave through `outcome`.
        if (!written) outcome.error = std::move(written).error();
        return written.ok();
    };
    bool ran;
    // An expected token selects compare-and-write; `refresh` has no effect on this path.
    if (expected) {
        // A token replacement of the same account: no account change.
        ran = LEGACY_CREDENTIALS().replace_if_current(
            *expected, current_token(app, server_id, local_debug), write);
    } else {
        ran = LEGACY_CREDENTIALS().update([&] {
            // Must be read before the write, because afterwards a record would be there in any
            // case.
            const bool existed = current_token(app, server_id, local_debug)().has_value();
            if (!write()) return false;
            // Only a refresh of an existing record keeps the epoch. With refresh true and a record
            // present nothing is raised; with refresh true and no record, or with refresh false or
            // left out, the write counts as an account change.
            if (!(refresh.value_or(false) && existed))
                outcome.epoch = dictation_state::bump_auth_epoch();
            return true;
        });
    }
    return finish(app, ran, outcome);
}

CommandResult session_record_delete(CommandContext& c) {
    QUENDLE_TRY(server_id, c.args.required<std::string>("serverId"));
    QUENDLE_TRY(local_debug, c.args.required<bool>("localDebug"));
    QUENDLE_TRY(expected, c.args.optional<std::string>("expectedAccessToken"));
    if (auto rejected = main_window_rejection(c)) return make_err(std::move(*rejected));

    shell::App& app = c.app;
    Outcome outcome;
    const bool ran = LEGACY_CREDENTIALS().delete_if_current(
        expected, current_token(app, server_id, local_debug), [&] {
            auto deleted = desktop_auth::delete_session_record(app, server_id, local_debug);
            if (!deleted) {
                outcome.error = std::move(deleted).error();
                return false;
            }
            // Raised only once the record is gone, so a failed delete leaves the epoch as it was.
            outcome.epoch = dictation_state::bump_auth_epoch();
            return true;
        });
    return finish(app, ran, outcome);
}

}  // namespace

void register_session_record_commands(CommandTable& table) {
    table.add({"session_record_read", Run::sync, session_record_read});
    table.add({"session_record_write", Run::sync, session_record_write});
    table.add({"session_record_delete", Run::sync, session_record_delete});
}

}  // namespace quendle::app
