#pragma once
// The account that usage analytics attributes records to. The shell reports
// every signed-in account (after an account read and after a website
// sign-in) and every sign-out here. The last binding waits in PENDING_ACCOUNT,
// together with the operation id of a sign-in event that came before the
// analytics service was up, and the service replays it once it starts. While
// no service runs, these functions only keep PENDING_ACCOUNT.

#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.h"
#include "common/json.h"

namespace quendle::analytics::service {

struct PendingAccount {
    std::string server_id;
    std::string account_id;
    std::string scope;  // the account's local scope id
    // The operation id of an "auth_completed" that arrived before the service.
    std::optional<std::string> operation_id;
    std::optional<std::string> email;
    Json attribution;
};

using PendingAccountSlot = Guarded<std::optional<PendingAccount>>;

// The process-wide pending binding (PENDING_ACCOUNT), empty at start, created
// once and never destroyed.
PendingAccountSlot& PENDING_ACCOUNT();

// The server id is "tamselflow" and the account id 1 to 128 bytes of ASCII
// letters, digits, "-" and "_".
bool valid_binding(std::string_view server_id, std::string_view account_id);

// Remembers a valid binding as the pending one (keeping a pending operation
// id when server and account are unchanged); an invalid one changes nothing.
void bind_account_profile(std::string_view server_id, std::string_view account_id,
                          std::string_view scope, std::string_view email, Json attribution,
                          PendingAccountSlot& pending = PENDING_ACCOUNT());

// Records the website sign-in: a fresh operation id kept on the pending
// binding for the service to send; lost when no binding is pending.
void auth_completed(PendingAccountSlot& pending = PENDING_ACCOUNT());

// Forgets the pending binding.
void sign_out(PendingAccountSlot& pending = PENDING_ACCOUNT());

}  // namespace quendle::analytics::service
