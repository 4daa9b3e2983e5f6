#pragma once
// The application's configuration: identity, main window, content-security
// policy, URL scheme, the shell's per-window capabilities and the embedded
// asset table. Compile-time data; nothing is read from disk.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace quendle::config {

inline constexpr char kProductName[] = "Quendle";
inline constexpr char kVersion[] = "0.1.13";
inline constexpr char kIdentifier[] = "com.quendle.desktop";
inline constexpr char kPackageName[] = "quendle";
inline constexpr char kPackageDescription[] = "A macOS voice shortcut companion";
inline constexpr char kUrlScheme[] = "quendle";

// The maker's service, an https origin without a path (build setting
// QUENDLE_SERVICE_ORIGIN): the only host the pages may connect to.
inline constexpr char kServiceOrigin[] = QUENDLE_SERVICE_ORIGIN;
// Only in the development policy: the local API server and the web site's
// test host (build setting QUENDLE_SERVICE_TEST_ORIGIN).
inline constexpr char kDevApiOrigin[] = "http://localhost:8787";
inline constexpr char kServiceTestOrigin[] = QUENDLE_SERVICE_TEST_ORIGIN;
// The server ids of legacy-mode profiles, comma-separated (build setting
// QUENDLE_LEGACY_SERVER_IDS); empty in the shipped build.
inline constexpr char kLegacyServerIds[] = QUENDLE_LEGACY_SERVER_IDS;
// The build flavour: a debug build names the encrypted store's namespaces
// "debug", any other "release".
inline constexpr bool kDebugBuild = QUENDLE_DEBUG_BUILD != 0;

// The build's analytics settings (build settings QUENDLE_ANALYTICS_KEY,
// QUENDLE_ANALYTICS_HOST, QUENDLE_ANALYTICS_ENVIRONMENT), unchecked. Without a
// valid set analytics records nothing: the defaults are "", "" and "disabled".
struct AnalyticsSettings {
    std::string_view key;
    std::string_view host;
    std::string_view environment;
};
AnalyticsSettings analytics_settings();

// The main window entry (label "main", page "index.html", 1080 x 750, min 900 x 700).
shell::WindowConfig main_window_config();

// The policy served with both pages: directives in a fixed order, each ended
// by ";", script-src listing 'self' and the script hashes. The development
// variant only widens connect-src (local API server, web site's test host).
std::string content_security_policy(bool development = false);
// The script hashes, main page, shared chunk, overlay page; each
// "'sha256-<base64>'" (53 characters).
const std::vector<std::string>& script_hashes();

// A capability grants shell commands to windows.
struct Capability {
    std::string name;
    std::vector<std::string> windows;
    std::vector<std::string> commands;
};
const std::vector<Capability>& capabilities();
// Whether the shell command (e.g. "shell:autostart|enable") is granted to the window.
bool shell_command_allowed(const std::string& label, const std::string& command);

// One embedded file: request path, MIME type and Brotli-compressed bytes.
// Identical files point at the same compressed bytes.
struct EmbeddedAsset {
    std::string_view path;
    std::string_view mime_type;
    const unsigned char* compressed;
    std::size_t compressed_size;
    std::size_t size;
};
const std::vector<EmbeddedAsset>& embedded_assets();
// Looks an asset up by its request path: the URL path as the shell receives
// it, percent-decoded, without query or fragment ("/index.html",
// "/assets/main-<hash>.js"). A path without the leading "/" ("index.html", as
// the window entries name their page) names the same asset. "/" names nothing:
// which page a bare origin shows is the shell's choice.
const EmbeddedAsset* find_asset(std::string_view path);
// The decompressed bytes; nullopt when absent or when the stored bytes do not
// decompress to exactly the recorded size.
std::optional<std::string> load_asset(std::string_view path);
std::optional<std::string> load_asset(const EmbeddedAsset& asset);

}  // namespace quendle::config
