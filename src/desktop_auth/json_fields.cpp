/*
 * Reads typed members of a JSON object, reporting a wrong type as false and writing `out` only
 * when a value was accepted.
 */
#include "desktop_auth/json_fields.h"

namespace quendle::desktop_auth {

bool read_string_field(const Json& object, const char* key, std::string& out, bool required) {
    auto it = object.find(key);
    // An absent optional field succeeds and leaves the caller's default in `out`; a null that is
    // present fails the string test below.
    if (it == object.end()) return !required;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool read_nullable_string_field(const Json& object, const char* key,
                                std::optional<std::string>& out) {
    auto it = object.find(key);
    // Null and absent are treated alike, and `out` keeps what it held, so callers should pass it
    // in empty.
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool read_u64_field(const Json& object, const char* key, std::uint64_t& out, bool required) {
    auto it = object.find(key);
    if (it == object.end()) return !required;
    auto value = json_exact_u64(*it);
    if (!value) return false;
    out = *value;
    return true;
}

}  // namespace quendle::desktop_auth
