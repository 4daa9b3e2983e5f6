#include "desktop_auth/stored_session.h"

#include "desktop_auth/json_fields.h"

namespace quendle::desktop_auth {

std::optional<StoredDesktopSessionV2> read_stored_session(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    StoredDesktopSessionV2 s;
    std::uint64_t version = 0;
    std::string mode;
    if (!read_u64_field(value, "version", version) || version > 255 ||
        !read_string_field(value, "server_id", s.server_id) ||
        !read_string_field(value, "auth_mode", mode) ||
        !read_string_field(value, "access_token", s.access_token) ||
        !read_string_field(value, "refresh_token", s.refresh_token) ||
        !read_u64_field(value, "access_expires_at_ms", s.access_expires_at_ms) ||
        !read_u64_field(value, "refresh_expires_at_ms", s.refresh_expires_at_ms) ||
        !read_string_field(value, "account_id", s.account_id) ||
        !read_string_field(value, "local_scope_id", s.local_scope_id) ||
        !read_string_field(value, "device_id", s.device_id) ||
        !read_string_field(value, "session_id", s.session_id, /*required=*/false) ||
        !read_string_field(value, "server_device_id", s.server_device_id, /*required=*/false)) {
        return std::nullopt;
    }
    auto parsed_mode = parse_auth_mode(mode);
    if (!parsed_mode) return std::nullopt;
    s.version = static_cast<std::uint8_t>(version);
    s.auth_mode = *parsed_mode;
    return s;
}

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
    if (!read_string_field(data, "accessToken", r.access_token) ||
        !read_string_field(data, "refreshToken", r.refresh_token) ||
        !read_u64_field(data, "expiresInSeconds", r.expires_in_seconds) ||
        !read_u64_field(data, "refreshExpiresInSeconds", r.refresh_expires_in_seconds,
                        /*required=*/false) ||
        !read_string_field(data, "deviceId", r.device_id)) {
        return std::nullopt;
    }
    auto account = data.find("account");
    if (account == data.end()) return std::nullopt;
    auto parsed = read_account(*account);
    if (!parsed) return std::nullopt;
    r.account = std::move(*parsed);
    return r;
}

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
