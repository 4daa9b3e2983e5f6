/*
 * Passes account binding, completed sign-in and sign-out to the analytics service, and keeps the
 * bound account in a slot for when no service exists. Each of these operations runs wholly inside
 * the slot's callback, so slot and service change as one step and cannot interleave with another
 * operation on the same slot. The slot is entered before the service is looked up; other code that
 * holds both needs the same order to avoid a deadlock.
 */
#include "analytics/service/account_binding.h"

#include <algorithm>

#include "analytics/service/service.h"
#include "common/encoding.h"

namespace quendle::analytics::service {
namespace {

constexpr std::size_t kMaxAccountId = 128;

bool is_binding_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

}  // namespace

PendingAccountSlot& PENDING_ACCOUNT() {
    static auto* slot = new PendingAccountSlot();
    return *slot;
}

// Applies the same alphabet and length that identity() requires after "tamselflow:", so an id
// accepted here also passes when a record is restored.
bool valid_binding(std::string_view server_id, std::string_view account_id) {
    return server_id == "tamselflow" && !account_id.empty() && account_id.size() <= kMaxAccountId &&
           std::all_of(account_id.begin(), account_id.end(), is_binding_id_char);
}

SortedJson auth_completed_event(const std::string& operation_id) {
    return SortedJson{{"event", "auth_completed"},
                      {"properties", {{"method", "website"}, {"operation_id", operation_id}}}};
}

void bind_account_profile(std::string_view server_id, std::string_view account_id,
                          std::string_view scope, std::string_view email, Json attribution,
                          PendingAccountSlot& pending, ServiceSlot& services) {
    if (!valid_binding(server_id, account_id)) return;
    pending.with([&](std::optional<PendingAccount>& entry) {
        // Binding the same account again keeps the operation id of a sign-in completed before a
        // service existed. A different account starts without one.
        std::optional<std::string> kept;
        if (entry && entry->server_id == server_id && entry->account_id == account_id)
            kept = entry->operation_id;
        // The attribution is copied, not moved, because the profile call below still needs it.
        entry = PendingAccount{std::string(server_id), std::string(account_id), std::string(scope),
                               std::move(kept),        std::string(email),      attribution};
        if (auto service = global(services)) {
            // PENDING_ACCOUNT is held throughout, so the owner token read here
            // is the one this binding drew.
            if (service->bind_account(server_id, account_id, scope))
                (void)service->profile(service->owner(), email, attribution);
        }
    });
}

void auth_completed(PendingAccountSlot& pending, ServiceSlot& services) {
    pending.with([&](std::optional<PendingAccount>& entry) {
        // Drawn before the service is looked up; if no id can be had, neither the event nor the
        // slot is touched.
        auto operation_id = try_uuid_v4();
        if (!operation_id) return;
        if (auto service = global(services)) {
            (void)service->capture(auth_completed_event(*operation_id), service->owner());
        } else if (entry) {
            // With no service, the id waits in the bound account's entry. Without an entry it is
            // dropped.
            entry->operation_id = std::move(operation_id);
        }
    });
}

void sign_out(PendingAccountSlot& pending, ServiceSlot& services) {
    pending.with([&](std::optional<PendingAccount>& entry) {
        // Emptied even when no service exists, so the old account is no longer held for a later
        // one.
        entry.reset();
        if (auto service = global(services)) service->sign_out();
    });
}

}  // namespace quendle::analytics::service
