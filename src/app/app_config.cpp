// Placeholder configuration until the page build and its asset table land.
#include "app/app_config.h"

namespace quendle::app {

shell::WindowConfig main_window_config() {
    shell::WindowConfig c;
    c.label = shell::kMainLabel;
    c.page = "index.html";
    c.title = kProductName;
    c.width = 1080;
    c.height = 750;
    c.min_width = 900;
    c.min_height = 700;
    c.center = true;
    return c;
}

std::string content_security_policy(bool) { return "default-src 'self';"; }

const std::vector<std::string>& script_hashes() {
    static const auto* hashes = new std::vector<std::string>();
    return *hashes;
}

const std::vector<Capability>& capabilities() {
    // Built on the first call and never destroyed, so the returned reference stays valid even for
    // code that still runs while the process exits.
    static const auto* caps = new std::vector<Capability>{
        {"default", {"main", "overlay"},
         {"shell:app|version", "shell:deep-link|get_current", "shell:event|listen", "shell:event|unlisten",
          "shell:window|start_dragging"}},
        {"autostart", {"main"}, {"shell:autostart|enable", "shell:autostart|disable", "shell:autostart|is_enabled"}},
        {"overlay", {"overlay"}, {"shell:event|listen", "shell:event|unlisten"}},
    };
    return *caps;
}

// One capability has to name both the window and the command; grants from two entries do not
// combine. For ("overlay", "shell:autostart|enable"), "default" matches the window but not the
// command, "autostart" matches the command but not the window, and "overlay" again matches only
// the window, so the answer is false. Both comparisons are exact and case-sensitive, and an
// unknown label or command is refused.
bool shell_command_allowed(const std::string& label, const std::string& command) {
    for (const auto& cap : capabilities()) {
        bool window = std::find(cap.windows.begin(), cap.windows.end(), label) != cap.windows.end();
        bool granted = std::find(cap.commands.begin(), cap.commands.end(), command) != cap.commands.end();
        if (window && granted) return true;
    }
    return false;
}

const std::vector<EmbeddedAsset>& embedded_assets() {
    static const auto* assets = new std::vector<EmbeddedAsset>();
    return *assets;
}

const EmbeddedAsset* find_asset(std::string_view) { return nullptr; }
std::optional<std::string> load_asset(std::string_view) { return std::nullopt; }

}  // namespace quendle::app
