/*
 * Converts the session records and the token reply between JSON and structs. The readers pass each
 * member through string_member or u64_member, which fill a field and answer false on a wrong
 * shape, so a chain of tests stops at the first bad member and the caller gets nullopt. Only the
 * shape is judged here; token length, matching ids and zero lifetimes are left to the session
 * rules.
 */
#include "desktop_auth/stored_session.h"

namespace quendle::desktop_auth {
namespace {

// A missing optional member succeeds and leaves out as it was, so the field keeps its default; one
// that is present with another type, null included, fails even when optional.
bool string_member(const Json& object, const char* key, std::string& out, bool required = true) {
    auto it = object.find(key);
    if (it == object.end()) return !required;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Follows the same rule for missing members, and a value that json_exact_u64 does not accept fails
// without changing out.
bool u64_member(const Json& object, const char* key, std::uint64_t& out, bool required = true) {
    auto it = object.find(key);
    if (it == object.end()) return !required;
    auto value = json_exact_u64(*it);
    if (!value) return false;
    out = *value;
    return true;
}

}  // namespace

std::optional<StoredDesktopSessionV2> read_stored_session(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    StoredDesktopSessionV2 s;
    std::uint64_t version = 0;
    std::string mode;
    // The version is read at 64 bits and capped before it is narrowed to eight; without the cap
    // 258 would turn into 2 and pass as the current version. A 3 is accepted here and refused
    // later by validate_session.
    if (!u64_member(value, "version", version) || version > 255 ||
        !string_member(value, "server_id", s.server_id) ||
        !string_member(value, "auth_mode", mode) ||
        !string_member(value, "access_token", s.access_token) ||
        !string_member(value, "refresh_token", s.refresh_token) ||
        !u64_member(value, "access_expires_at_ms", s.access_expires_at_ms) ||
        !u64_member(value, "refresh_expires_at_ms", s.refresh_expires_at_ms) ||
        !string_member(value, "account_id", s.account_id) ||
        !string_member(value, "local_scope_id", s.local_scope_id) ||
        !string_member(value, "device_id", s.device_id) ||
        !string_member(value, "session_id", s.session_id, /*required=*/false) ||
        !string_member(value, "server_device_id", s.server_device_id, /*required=*/false)) {
        return std::nullopt;
    }
    // The mode is read as text first, so a name parse_auth_mode does not know refuses the whole
    // record.
    auto parsed_mode = parse_auth_mode(mode);
    if (!parsed_mode) return std::nullopt;
    s.version = static_cast<std::uint8_t>(version);
    s.auth_mode = *parsed_mode;
    return s;
}

// Writes all twelve keys, so a record read without session_id or server_device_id is saved again
// with both as empty text. Keep the assignments in the record's key order.
Json stored_session_to_json(const StoredDesktopSessionV2& s) {
    Json out = Json::object();
    out["version"] = s.version;
    out["server_id"] = s.server_id;
    out["auth_mode"] = to_string(s.auth_mode);
    out["access_token"] = s.access_token;
    out["refresh_token"] = s.refresh_token;
    out["access_expires_at_ms"] = s.access_expires_at_ms;
    out["refresh_expires_at_ms"] = s.refresh_expires_at_ms;
    out["account_id"] = s.account_id;
    out["local_scope_id"] = s.local_scope_id;
    out["device_id"] = s.device_id;
    out["session_id"] = s.session_id;
    out["server_device_id"] = s.server_device_id;
    return out;
}

std::optional<DesktopTokenResponse> read_token_response(const Json& data) {
    if (!data.is_object()) return std::nullopt;
    DesktopTokenResponse r;
    // Only the refresh lifetime may be missing, in which case the struct's default stays in place.
    if (!string_member(data, "accessToken", r.access_token) ||
        !string_member(data, "refreshToken", r.refresh_token) ||
        !u64_member(data, "expiresInSeconds", r.expires_in_seconds) ||
        !u64_member(data, "refreshExpiresInSeconds", r.refresh_expires_in_seconds,
                    /*required=*/false) ||
        !string_member(data, "deviceId", r.device_id)) {
        return std::nullopt;
    }
    auto account = data.find("account");
    // The account is required, and one that read_account cannot read refuses the whole reply,
    // tokens included.
    if (account == data.end()) return std::nullopt;
    auto parsed = read_account(*account);
    if (!parsed) return std::nullopt;
    r.account = std::move(*parsed);
    return r;
}

// The refresh token has no place in this reply, so it is not handed out with the access token.
Json valid_access_token_to_json(const ValidAccessTokenResult& r) {
    Json out = Json::object();
    out["accessToken"] = r.access_token;
    out["accessExpiresAtMs"] = r.access_expires_at_ms;
    out["accountId"] = r.account_id;
    out["localScopeId"] = r.local_scope_id;
    out["sessionId"] = r.session_id;
    out["deviceId"] = r.device_id;
    return out;
}

}  // namespace quendle::desktop_auth
