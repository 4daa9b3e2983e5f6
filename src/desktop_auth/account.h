#pragma once
// The signed-in account as the maker's service describes it, and the
// normalisation every received account goes through.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "desktop_auth/error.h"
#include "desktop_auth/profile.h"

namespace quendle::desktop_auth {

struct DesktopAccount {
    std::string id;
    std::string local_scope_id;
    std::string email;
    std::optional<std::string> display_name;
    std::optional<std::string> avatar_url;
    std::string synced_at;

    bool operator==(const DesktopAccount&) const = default;
};

// "id", "email" and "syncedAt" are required strings; "localScopeId" defaults to
// "", "displayName" and "avatarUrl" may be null or missing; other keys are
// ignored. nullopt for any other shape (repeated keys are refused by the
// strict reader that parsed the text).
std::optional<DesktopAccount> read_account(const Json& value);
// Every key, null included, in the order id, localScopeId, email,
// displayName, avatarUrl, syncedAt.
Json account_to_json(const DesktopAccount& account);

// "website-" + unpadded URL-safe base64 of SHA-256("{server id}:{account id}").
std::string derived_local_scope_id(std::string_view server_id, std::string_view account_id);

// Refuses an id that is blank after trimming; fills an empty local scope id
// with the derived one. Nothing else changes.
Result<void, DesktopAuthCommandError> normalize_account(const DesktopServerProfile& profile,
                                                        DesktopAccount& account);

}  // namespace quendle::desktop_auth
