#pragma once
// Session records of legacy-mode server profiles, as the main page and the
// transcription side use them. Only a legacy-mode profile has a record: for
// any other accepted server id a read finds none (and clears the
// native-session flag) and writes and deletes are refused.
//
// Every compare-and-act change of a record and every rejection of its token
// runs under LEGACY_CREDENTIALS, so a rejection reported by the transcription
// side and a token replacement by the page cannot interleave.
// Lock order: LEGACY_CREDENTIALS, then the store's file lock.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "session_store/legacy.h"
#include "shell/shell.h"

namespace quendle::desktop_auth {

using session_store::StoredSessionRecord;

// Each read sets NATIVE_SESSION_AUTHORIZED to whether a record was found; a
// failed store read leaves the flag as it was.
Result<std::optional<StoredSessionRecord>, std::string> read_session_record(
    shell::App& app, std::string_view server_id, bool local_debug);
// A successful write sets the flag.
Result<void, std::string> write_session_record(shell::App& app, std::string_view server_id,
                                               const StoredSessionRecord& record, bool local_debug);
// Clears the flag before it deletes.
Result<void, std::string> delete_session_record(shell::App& app, std::string_view server_id,
                                                bool local_debug);

// A lock that guards no data of its own; each operation runs its steps under
// it and answers the action's result, or false when the action did not run.
class CredentialSync {
  public:
    // The current record's access token, or none.
    using Reader = std::function<std::optional<std::string>()>;
    using Action = std::function<bool()>;

    bool update(const Action& action);
    // Runs the action only while the current token is exactly `expected`.
    bool replace_if_current(const std::string& expected, const Reader& reader,
                            const Action& action);
    // As replace_if_current with a token; without one the action runs unread.
    bool delete_if_current(const std::optional<std::string>& expected, const Reader& reader,
                           const Action& action);
    // Runs the action only while the rejection targets the current token.
    bool reject_if_current(const std::optional<std::string>& rejected, const Reader& reader,
                           const Action& action);

  private:
    std::mutex mu_;
};

// The process's one instance, created once and never destroyed.
CredentialSync& LEGACY_CREDENTIALS();

// Whether a reported rejection of a legacy session token concerns the token
// stored now: always without a rejected token, else only when both are equal.
bool rejection_targets_current(const std::optional<std::string>& rejected,
                               const std::optional<std::string>& current);

}  // namespace quendle::desktop_auth
