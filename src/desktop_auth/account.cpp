/*
 * Converts the account between JSON and DesktopAccount and completes it after reading.
 * read_account checks only the shape, so an account it accepts can still have a blank id or an
 * empty scope; normalize_account deals with both and needs the server profile for it.
 */
#include "desktop_auth/account.h"

#include "common/encoding.h"
#include "common/unicode.h"

namespace quendle::desktop_auth {
namespace {

bool required_string(const Json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// True means acceptable, not present: a missing or null key leaves out untouched, which in
// read_account is still nullopt.
bool nullable_string(const Json& object, const char* key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

std::optional<DesktopAccount> read_account(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    DesktopAccount account;
    if (!required_string(value, "id", account.id) ||
        !required_string(value, "email", account.email) ||
        !required_string(value, "syncedAt", account.synced_at) ||
        !nullable_string(value, "displayName", account.display_name) ||
        !nullable_string(value, "avatarUrl", account.avatar_url)) {
        return std::nullopt;
    }
    // A missing key keeps the empty default, but a key that is present must hold a string, so an
    // explicit null is refused here, unlike for displayName.
    if (value.contains("localScopeId") &&
        !required_string(value, "localScopeId", account.local_scope_id)) {
        return std::nullopt;
    }
    return account;
}

Json account_to_json(const DesktopAccount& account) {
    Json out = Json::object();
    out["id"] = account.id;
    out["localScopeId"] = account.local_scope_id;
    out["email"] = account.email;
    out["displayName"] = account.display_name ? Json(*account.display_name) : Json(nullptr);
    out["avatarUrl"] = account.avatar_url ? Json(*account.avatar_url) : Json(nullptr);
    out["syncedAt"] = account.synced_at;
    return out;
}

// The same pair gives the same id each time. Server "tamselflow" and account "u1" hash the text
// "tamselflow:u1"; the 32 digest bytes become 43 characters, 51 with the prefix.
std::string derived_local_scope_id(std::string_view server_id, std::string_view account_id) {
    std::string input(server_id);
    input += ':';
    input += account_id;
    return "website-" + base64url_encode(sha256(input));
}

Result<void, DesktopAuthCommandError> normalize_account(const DesktopServerProfile& profile,
                                                        DesktopAccount& account) {
    if (is_blank_unicode(account.id)) {
        return make_err(DesktopAuthCommandError::make(
            "invalid_response", "The desktop account identifier is missing."));
    }
    // Only the empty text is replaced: a scope of blanks is the service's own value.
    if (account.local_scope_id.empty())
        account.local_scope_id = derived_local_scope_id(profile.id, account.id);
    return {};
}

}  // namespace quendle::desktop_auth
