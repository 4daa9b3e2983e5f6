#pragma once
// The account that usage analytics attributes records to. The shell reports
// every signed-in account (after an account read and after a website
// sign-in) and every sign-out here. The last binding waits in PENDING_ACCOUNT,
// together with the operation id of a sign-in event that came before the
// analytics service was up, and the service replays it once it starts. Every
// change of the identity happens under PENDING_ACCOUNT, which is taken before
// the service's state lock.

#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.h"
#include "common/json.h"

namespace quendle::analytics::service {

class ServiceSlot;
ServiceSlot& SERVICE();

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
// id when server and account are unchanged) and, while the service runs,
// binds the account and queues its profile; an invalid one changes nothing.
void bind_account_profile(std::string_view server_id, std::string_view account_id,
                          std::string_view scope, std::string_view email, Json attribution,
                          PendingAccountSlot& pending = PENDING_ACCOUNT(),
                          ServiceSlot& services = SERVICE());

// Records the website sign-in ("auth_completed" with a fresh operation id)
// for the current owner; before the service runs, the id waits on the pending
// binding, and is lost when none is pending.
void auth_completed(PendingAccountSlot& pending = PENDING_ACCOUNT(),
                    ServiceSlot& services = SERVICE());

// Forgets the pending binding and moves the running service's identity to a
// new anonymous id.
void sign_out(PendingAccountSlot& pending = PENDING_ACCOUNT(), ServiceSlot& services = SERVICE());

// The "auth_completed" event of a website sign-in with that operation id.
SortedJson auth_completed_event(const std::string& operation_id);

}  // namespace quendle::analytics::service
