/*
 * Supplies the fixed configuration and the embedded page files. The hash, capability and asset
 * tables are built on first use and never freed, so references and pointers into them stay valid
 * until the process ends, while the window entry and the policy are built anew on each call. A
 * page request goes through find_asset to a table entry, which load_asset decompresses afresh each
 * time.
 */
#include "config/app_config.h"

#include <brotli/decode.h>

#include <algorithm>

#include "config/generated_assets.h"

namespace quendle::config {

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
    c.resizable = true;
    c.decorations = true;
    c.shadow = true;
    c.focusable = true;
    c.visible = true;
    return c;
}

std::string content_security_policy(bool development) {
    std::string connect = std::string("'self' ") + kServiceOrigin;
    if (development) connect += std::string(" ") + kDevApiOrigin + " " + kServiceTestOrigin;
    // Scripts from our own origin load through 'self' already; the hashes only
    // add allowances, so a missing hash never blocks a page.
    std::string script = "'self'";
    for (const auto& hash : script_hashes()) script += " " + hash;

    // default-src is the fallback for the kinds of content not listed. base-uri, form-action and
    // frame-ancestors do not fall back to it, so dropping one of those lines would lift its
    // restriction altogether.
    const std::pair<const char*, std::string> directives[] = {
        {"default-src", "'self'"},
        {"connect-src", connect},
        {"img-src", "'self' data: https:"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"script-src", script},
        {"font-src", "'self'"},
        {"frame-src", "'self'"},
        {"object-src", "'none'"},
        {"base-uri", "'self'"},
        {"form-action", "'self'"},
        {"frame-ancestors", "'none'"},
    };
    std::string policy;
    for (const auto& [name, sources] : directives) {
        // The space goes before each directive but the first, so the policy neither starts nor
        // ends with a blank.
        if (!policy.empty()) policy += ' ';
        policy += name;
        policy += ' ';
        policy += sources;
        policy += ';';
    }
    return policy;
}

const std::vector<std::string>& script_hashes() {
    static const auto* hashes = new std::vector<std::string>(
        generated::kScriptHashes,
        generated::kScriptHashes + generated::kScriptHashCount);
    return *hashes;
}

// Only the shell commands the pages use exist; the tables name them by the
// shell's command names ("shell:<family>|<command>").
const std::vector<Capability>& capabilities() {
    // Grants add up across entries. The overlay window is listed in "default" as well as in
    // "overlay", so taking a command out of one entry does not revoke it while the other still
    // names it.
    static const auto* caps = new std::vector<Capability>{
        {"default",
         {shell::kMainLabel, shell::kOverlayLabel},
         {"shell:app|version", "shell:deep-link|get_current", "shell:event|listen",
          "shell:event|unlisten", "shell:window|start_dragging"}},
        {"autostart",
         {shell::kMainLabel},
         {"shell:autostart|enable", "shell:autostart|disable", "shell:autostart|is_enabled"}},
        {"overlay", {shell::kOverlayLabel}, {"shell:event|listen", "shell:event|unlisten"}},
    };
    return *caps;
}

bool shell_command_allowed(const std::string& label, const std::string& command) {
    // Window and command must match within the same entry. The overlay label and
    // "shell:autostart|enable" both occur in the table, but in no common entry, so that pair is
    // refused. Names are compared whole, without patterns.
    return std::any_of(capabilities().begin(), capabilities().end(), [&](const Capability& cap) {
        return std::find(cap.windows.begin(), cap.windows.end(), label) != cap.windows.end() &&
               std::find(cap.commands.begin(), cap.commands.end(), command) != cap.commands.end();
    });
}

const std::vector<EmbeddedAsset>& embedded_assets() {
    static const auto* assets = [] {
        auto* out = new std::vector<EmbeddedAsset>();
        out->reserve(generated::kAssetCount);
        for (std::size_t i = 0; i < generated::kAssetCount; ++i) {
            const auto& a = generated::kAssets[i];
            const auto& blob = generated::kBlobs[a.blob];
            // Two sizes travel together: blob.size counts the compressed bytes and a.size the
            // decompressed ones. load_asset depends on this order.
            out->push_back({a.path, a.mime_type, blob.data, blob.size, a.size});
        }
        return out;
    }();
    return *assets;
}

const EmbeddedAsset* find_asset(std::string_view path) {
    if (path.empty()) return nullptr;
    if (path.front() == '/') path.remove_prefix(1);
    for (const auto& asset : embedded_assets()) {
        // Stored paths begin with "/", which is dropped here to match the request path stripped
        // above. The comparison is case-sensitive, and an empty stored path would make substr
        // throw.
        if (asset.path.substr(1) == path) return &asset;
    }
    return nullptr;
}

std::optional<std::string> load_asset(const EmbeddedAsset& asset) {
    std::string out(asset.size, '\0');
    // Goes in as the capacity of the buffer and comes back as the number of bytes written. A blob
    // that decodes properly but to fewer bytes still reports success, which is why the size is
    // compared as well.
    std::size_t decoded = out.size();
    auto* buffer = reinterpret_cast<std::uint8_t*>(out.data());
    // One-shot decoding into the recorded size: a blob that is damaged, ends
    // early or would grow past the size fails instead of being served cut.
    if (BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded, buffer) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != asset.size) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> load_asset(std::string_view path) {
    const EmbeddedAsset* asset = find_asset(path);
    if (!asset) return std::nullopt;
    return load_asset(*asset);
}

AnalyticsSettings analytics_settings() {
    return {QUENDLE_ANALYTICS_KEY, QUENDLE_ANALYTICS_HOST, QUENDLE_ANALYTICS_ENVIRONMENT};
}

}  // namespace quendle::config
