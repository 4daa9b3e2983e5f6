/*
 * Builds the table of server profiles, looks profiles up by id and joins endpoint URLs to a
 * profile's origin. Lookups go through profile(), which searches the table held by the client
 * state; the other lookups add a test of the sign-in mode. The endpoint functions share
 * desktop_api_endpoint, so a profile without an origin fails there with invalid_profile.
 */
#include "desktop_auth/profile.h"

#include "common/enum_names.h"
#include "config/app_config.h"
#include "desktop_auth/client_state.h"

namespace quendle::desktop_auth {

namespace {
// Indexed by the enumerator's value.
constexpr std::string_view kAuthModeNames[] = {"legacy", "website_pkce", "disabled"};
}  // namespace

const char* to_string(DesktopAuthMode mode) {
    // The names are views of whole string literals, so data() is null-terminated. A new enumerator
    // needs its name at the same position in the array, or this reads the wrong entry or past the
    // end.
    return kAuthModeNames[static_cast<std::size_t>(mode)].data();
}

std::optional<DesktopAuthMode> parse_auth_mode(std::string_view text) {
    auto index = index_of_name(kAuthModeNames, text);
    if (!index) return std::nullopt;
    return static_cast<DesktopAuthMode>(*index);
}

std::string built_in_service_origin() {
    return config::kServiceOrigin;
}

std::vector<DesktopServerProfile> built_in_profiles() {
    std::vector<DesktopServerProfile> table = {
        {"tamselflow", built_in_service_origin(), DesktopAuthMode::website_pkce}};
    std::string_view ids = config::kLegacyServerIds;
    // Splits the comma-separated ids. For "a,b" the first pass adds "a" and leaves "b"; the second
    // finds no comma, takes the whole rest and stops. An empty setting adds nothing, and a
    // trailing comma adds no extra profile.
    while (!ids.empty()) {
        const std::size_t comma = ids.find(',');
        table.push_back({std::string(ids.substr(0, comma)), built_in_service_origin(),
                         DesktopAuthMode::legacy});
        if (comma == std::string_view::npos) break;
        ids.remove_prefix(comma + 1);
    }
    return table;
}

Result<DesktopServerProfile, DesktopAuthCommandError> profile(std::string_view server_id) {
    for (const auto& p : state().profiles()) {
        // The first match wins and is returned as a copy, so the caller's profile does not depend
        // on the table afterwards.
        if (p.id == server_id) return p;
    }
    return make_err(DesktopAuthCommandError::make("unsupported_profile",
                                                  "The selected server profile is not supported."));
}

Result<DesktopServerProfile, DesktopAuthCommandError> website_profile(std::string_view server_id) {
    auto found = profile(server_id);
    if (!found) return found;
    // Both conditions are needed: website mode alone does not guarantee an origin to send requests
    // to. is_website_profile tests only the mode, so it can be true where this function refuses.
    if (found.value().auth_mode != DesktopAuthMode::website_pkce || !found.value().api_origin) {
        return make_err(DesktopAuthCommandError::make(
            "website_auth_disabled", "Website sign-in is not enabled for this server profile."));
    }
    return found;
}

bool is_website_profile(std::string_view server_id) {
    auto found = profile(server_id);
    return found && found.value().auth_mode == DesktopAuthMode::website_pkce;
}

bool is_legacy_profile(std::string_view server_id) {
    auto found = profile(server_id);
    // An unknown id is neither legacy nor website, so callers treat it as a profile of another
    // mode and get no error from here.
    return found && found.value().auth_mode == DesktopAuthMode::legacy;
}

Result<std::string, DesktopAuthCommandError> desktop_api_endpoint(
    const DesktopServerProfile& profile, std::string_view path) {
    if (!profile.api_origin) {
        return make_err(DesktopAuthCommandError::make(
            "invalid_profile", "The website profile does not define an API origin."));
    }
    // Nothing is inserted between the two parts, so the path must bring its own leading slash.
    return *profile.api_origin + std::string(path);
}

Result<std::string, DesktopAuthCommandError> token_endpoint(const DesktopServerProfile& profile) {
    return desktop_api_endpoint(profile, "/api/desktop/token");
}

Result<std::string, DesktopAuthCommandError> account_endpoint(const DesktopServerProfile& profile) {
    return desktop_api_endpoint(profile, "/api/desktop/account");
}

Result<std::string, DesktopAuthCommandError> logout_endpoint(const DesktopServerProfile& profile) {
    return desktop_api_endpoint(profile, "/api/desktop/logout");
}

}  // namespace quendle::desktop_auth
