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

namespace quendle::app {

inline constexpr char kProductName[] = "Quendle";
inline constexpr char kVersion[] = "0.1.13";
inline constexpr char kIdentifier[] = "com.quendle.desktop";
inline constexpr char kPackageName[] = "quendle";
inline constexpr char kPackageDescription[] = "A macOS voice shortcut companion";
inline constexpr char kUrlScheme[] = "quendle";

// Build settings. The flavour names the encrypted store's namespaces ("debug"
// or "release"); the service origin is the maker's service (scheme and host),
// the one the server profile table and the pages both use.
inline constexpr bool kDebugBuild = QUENDLE_DEBUG_BUILD != 0;
inline constexpr char kServiceOrigin[] = QUENDLE_SERVICE_ORIGIN;

// The main window entry (label "main", page "index.html", 1080 x 750, min 900 x 700).
shell::WindowConfig main_window_config();

// The policy served with both pages. The development variant also allows the
// local development API server and the web site's test host in connect-src.
std::string content_security_policy(bool development = false);
// The three script hashes, each "'sha256-<base64>'" (53 characters).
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
struct EmbeddedAsset {
    std::string_view path;
    std::string_view mime_type;
    const unsigned char* compressed;
    std::size_t compressed_size;
    std::size_t size;
};
const std::vector<EmbeddedAsset>& embedded_assets();
const EmbeddedAsset* find_asset(std::string_view path);
// The decompressed bytes of the asset; nullopt when absent or damaged.
std::optional<std::string> load_asset(std::string_view path);

}  // namespace quendle::app
