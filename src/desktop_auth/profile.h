#pragma once
// Server profiles (a build setting) and the desktop API URLs built on them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "desktop_auth/error.h"

namespace quendle::desktop_auth {

// How a server profile, and a stored session, signs in.
enum class DesktopAuthMode { legacy, website_pkce, disabled };

// "legacy", "website_pkce", "disabled".
const char* to_string(DesktopAuthMode mode);
// Any other text is refused.
std::optional<DesktopAuthMode> parse_auth_mode(std::string_view text);

struct DesktopServerProfile {
    std::string id;
    // Scheme and host of the maker's service, no path, no trailing slash.
    std::optional<std::string> api_origin;
    DesktopAuthMode auth_mode = DesktopAuthMode::disabled;
};

// The table this build ships: one website profile, "tamselflow", then a
// legacy-mode profile for each server id of QUENDLE_LEGACY_SERVER_IDS.
std::vector<DesktopServerProfile> built_in_profiles();
// The build's API origin of the maker's service.
std::string built_in_service_origin();

// Lookups in the current table (see client_state.h), byte for byte.
Result<DesktopServerProfile, DesktopAuthCommandError> profile(std::string_view server_id);
Result<DesktopServerProfile, DesktopAuthCommandError> website_profile(std::string_view server_id);
bool is_website_profile(std::string_view server_id);
bool is_legacy_profile(std::string_view server_id);

// The origin immediately followed by the path, with no normalisation.
Result<std::string, DesktopAuthCommandError> desktop_api_endpoint(
    const DesktopServerProfile& profile, std::string_view path);
Result<std::string, DesktopAuthCommandError> token_endpoint(const DesktopServerProfile& profile);
Result<std::string, DesktopAuthCommandError> account_endpoint(const DesktopServerProfile& profile);
Result<std::string, DesktopAuthCommandError> logout_endpoint(const DesktopServerProfile& profile);

}  // namespace quendle::desktop_auth
