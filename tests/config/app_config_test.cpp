/*
 * Checks the application's built-in configuration: the content security policy, the embedded pages
 * and scripts, the shell commands open to each window and the main window's entry. find_asset
 * looks up an entry by path, and load_asset unpacks its blob or gives nothing. The tests tie these
 * parts together, recomputing the policy's script hashes from unpacked bytes and following the
 * references in each page back to embedded assets.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "common/encoding.h"

namespace quendle::config {
namespace {

// Each hash gets a leading space, so the result can follow 'self' directly in the script-src
// directive.
std::string joined_hashes() {
    std::string out;
    for (const auto& hash : script_hashes()) out += " " + hash;
    return out;
}

TEST(AppConfig, PolicyTextInDirectiveOrder) {
    ASSERT_EQ(script_hashes().size(), 3u);
    const std::string origin = kServiceOrigin;
    const std::string rest =
        "; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; script-src 'self'" +
        joined_hashes() +
        "; font-src 'self'; frame-src 'self'; object-src 'none'; base-uri 'self'; "
        "form-action 'self'; frame-ancestors 'none';";
    // The flag affects connect-src alone: with true, a localhost origin and the test origin follow
    // the service origin, and the rest of the policy is the same text.
    EXPECT_EQ(content_security_policy(false),
              "default-src 'self'; connect-src 'self' " + origin + rest);
    EXPECT_EQ(content_security_policy(true), "default-src 'self'; connect-src 'self' " + origin +
                                                 " http://localhost:8787 " + kServiceTestOrigin +
                                                 rest);
}

TEST(AppConfig, ScriptHashesAreThoseOfTheScriptAssetsInPageOrder) {
    std::map<std::string, std::string> by_script;  // path -> hash of its bytes
    for (const auto& asset : embedded_assets()) {
        if (asset.mime_type != "text/javascript") continue;
        auto bytes = load_asset(asset);
        ASSERT_TRUE(bytes) << asset.path;
        // The hash is taken over the unpacked bytes, not the compressed blob, and carries the
        // quotes of a policy source, so it compares directly with an entry of script_hashes().
        by_script[std::string(asset.path)] = "'sha256-" + base64_encode(sha256(*bytes)) + "'";
    }
    ASSERT_EQ(by_script.size(), 3u);
    // The expected order is main script, shared chunk, overlay script. The middle pattern uses a
    // negative lookahead, so it accepts a name under assets that starts with neither main- nor
    // overlay-.
    const std::regex prefixes[] = {std::regex("^/assets/main-"),
                                   std::regex("^/assets/(?!main-|overlay-)"),
                                   std::regex("^/assets/overlay-")};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& hash = script_hashes()[i];
        // 8 characters for the opening quote and sha256-, 44 for 32 bytes in padded base64 and 1
        // for the closing quote make 53.
        EXPECT_EQ(hash.size(), 53u) << hash;
        auto it = std::find_if(by_script.begin(), by_script.end(),
                               [&](const auto& entry) { return entry.second == hash; });
        // Must stop the test when nothing matches, because the next check dereferences the
        // iterator.
        ASSERT_NE(it, by_script.end()) << "no script has hash " << hash;
        EXPECT_TRUE(std::regex_search(it->first, prefixes[i])) << i << ": " << it->first;
    }
}

TEST(AppConfig, BothPagesAndEverythingTheyReferenceAreEmbedded) {
    struct Page {
        const char* path;
        const char* must_contain;
    };
    const Page pages[] = {
        {"/index.html", "<title>Quendle</title>"},
        {"/overlay.html", "<title>Tamsel One Overlay</title>"},
    };
    for (const auto& page : pages) {
        auto html = load_asset(page.path);
        ASSERT_TRUE(html) << page.path;
        EXPECT_NE(html->find(page.must_contain), std::string::npos) << page.path;
        EXPECT_EQ(find_asset(page.path)->mime_type, "text/html");
        // The page names its scripts and styles by relative paths under assets/.
        const std::regex ref(R"re((?:src|href)="\./(assets/[^"]+)")re");
        // Counting the matches keeps the loop from passing when the pattern finds nothing. The
        // captured path starts at assets/, without ./ or a slash, so this also exercises lookup
        // without a leading slash.
        int refs = 0;
        for (std::sregex_iterator m(html->begin(), html->end(), ref), end; m != end; ++m, ++refs) {
            EXPECT_TRUE(load_asset((*m)[1].str())) << page.path << " -> " << (*m)[1];
        }
        EXPECT_EQ(refs, 4) << page.path << ": script, shared chunk, shared style, page style";
    }
    auto main = *load_asset("/index.html");
    EXPECT_NE(main.find(R"(<html lang="en">)"), std::string::npos);
    EXPECT_NE(main.find(R"(<meta name="theme-color" content="#f7f7f7")"), std::string::npos);
    EXPECT_NE(main.find(R"(<div id="app"></div>)"), std::string::npos);
}

TEST(AppConfig, AssetPathsWithAndWithoutLeadingSlash) {
    struct Case {
        const char* name;
        const char* path;
        const char* expected;  // path of the asset found, or null
    };
    // A missing leading slash is made up for, but the path is otherwise matched as given: a
    // doubled slash is not collapsed and a query is not cut off.
    const Case cases[] = {
        {"request path", "/index.html", "/index.html"},
        {"window page", "overlay.html", "/overlay.html"},
        {"bare origin", "/", nullptr},
        {"empty", "", nullptr},
        {"double slash", "//index.html", nullptr},
        {"unknown", "/missing.js", nullptr},
        {"query kept", "/index.html?x=1", nullptr},
    };
    for (const auto& c : cases) {
        const EmbeddedAsset* asset = find_asset(c.path);
        if (c.expected) {
            ASSERT_NE(asset, nullptr) << c.name;
            EXPECT_EQ(asset->path, c.expected) << c.name;
        } else {
            EXPECT_EQ(asset, nullptr) << c.name;
            EXPECT_FALSE(load_asset(c.path)) << c.name;
        }
    }
}

TEST(AppConfig, IdenticalAssetsShareOneBlobAndDistinctOnesDoNot) {
    // Keyed by unpacked content, so assets with equal bytes gather their blob pointers in one set;
    // a second pointer there means the same content was embedded twice.
    std::map<std::string, std::set<const unsigned char*>> blobs_by_content;
    std::set<const unsigned char*> blobs;
    for (const auto& asset : embedded_assets()) {
        auto bytes = load_asset(asset);
        ASSERT_TRUE(bytes) << asset.path;
        blobs_by_content[*bytes].insert(asset.compressed);
        blobs.insert(asset.compressed);
    }
    for (const auto& [content, pointers] : blobs_by_content) EXPECT_EQ(pointers.size(), 1u);
    // Catches the opposite error: if two different contents pointed at one blob, three contents
    // would give only two pointers and the counts would differ.
    EXPECT_EQ(blobs.size(), blobs_by_content.size());
}

TEST(AppConfig, DamagedBlobGivesNothing) {
    const EmbeddedAsset* page = find_asset("/index.html");
    ASSERT_NE(page, nullptr);
    // Must outlive the cases, since the garbage row keeps a pointer into this string.
    const std::string garbage = "not brotli at all, definitely not";
    struct Case {
        const char* name;
        EmbeddedAsset asset;
    };
    // The last two rows leave the blob whole and move the recorded size by one byte either way, so
    // unpacking has to yield exactly the recorded size to succeed.
    const Case cases[] = {
        {"truncated",
         {page->path, page->mime_type, page->compressed, page->compressed_size / 2, page->size}},
        {"garbage",
         {page->path, page->mime_type, reinterpret_cast<const unsigned char*>(garbage.data()),
          garbage.size(), page->size}},
        {"recorded size too small",
         {page->path, page->mime_type, page->compressed, page->compressed_size, page->size - 1}},
        {"recorded size too large",
         {page->path, page->mime_type, page->compressed, page->compressed_size, page->size + 1}},
    };
    for (const auto& c : cases) EXPECT_FALSE(load_asset(c.asset)) << c.name;
    // The undamaged entry still loads, so the refusals above come from the changes made to the
    // copies.
    EXPECT_TRUE(load_asset(*page));
}

TEST(AppConfig, ShellCommandsPerWindow) {
    struct Case {
        const char* label;
        const char* command;
        bool allowed;
    };
    // Permission depends on the pair of label and command: autostart is open to main and refused
    // to overlay. Labels are case-sensitive, and an unlisted one such as settings is refused even
    // a command that overlay may use.
    const Case cases[] = {
        {"main", "shell:autostart|enable", true},
        {"main", "shell:autostart|is_enabled", true},
        {"overlay", "shell:autostart|enable", false},
        {"overlay", "shell:autostart|disable", false},
        {"overlay", "shell:event|listen", true},
        {"overlay", "shell:window|start_dragging", true},
        {"main", "shell:deep-link|get_current", true},
        {"main", "shell:app|version", true},
        {"main", "shell:shell|execute", false},
        {"overlay", "shell:shell|execute", false},
        {"Main", "shell:app|version", false},
        {"settings", "shell:event|listen", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_command_allowed(c.label, c.command), c.allowed)
            << c.label << " " << c.command;
    }
}

TEST(AppConfig, MainWindowEntry) {
    const auto c = main_window_config();
    EXPECT_EQ(c.label, "main");
    EXPECT_EQ(c.page, "index.html");
    EXPECT_EQ(c.title, "Quendle");
    EXPECT_EQ(std::make_pair(c.width, c.height), std::make_pair(1080.0, 750.0));
    EXPECT_EQ(std::make_pair(c.min_width, c.min_height),
              std::make_pair(std::optional(900.0), std::optional(700.0)));
    EXPECT_TRUE(c.center);
    // The page name has no leading slash and must still lead to an embedded asset.
    EXPECT_TRUE(find_asset(c.page));
}

}  // namespace
}  // namespace quendle::config
