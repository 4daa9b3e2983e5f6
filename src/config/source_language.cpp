// Choosing the target of a translation from the language the speech vendor
// detected: a Chinese source goes to English, any other known source to
// Chinese, and an unknown one to English.

#include <string>
#include <string_view>

#include "common/unicode.h"
#include "config/settings.h"

namespace quendle::config {
namespace {

bool is_ascii_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_ascii_alnum(char c) {
    return is_ascii_lower(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Walks the tag part by part with the dash as separator. "zh-hant" passes with the parts "zh" and
// "hant"; "en-", "en--us" and "e" do not.
bool well_formed_tag(std::string_view tag) {
    const std::size_t dash = tag.find('-');
    // Without a dash the position is npos, so the whole tag is the first part.
    const std::string_view first = tag.substr(0, dash);
    if (first.size() < 2 || first.size() > 3) return false;
    for (char c : first) {
        if (!is_ascii_lower(c)) return false;
    }
    if (dash == std::string_view::npos) return true;
    // A dash in last place gives an empty rest here, which the empty-part test below refuses.
    std::string_view rest = tag.substr(dash + 1);
    for (;;) {
        const std::size_t next = rest.find('-');
        const std::string_view part = rest.substr(0, next);
        if (part.empty()) return false;
        for (char c : part) {
            if (!is_ascii_alnum(c)) return false;
        }
        if (next == std::string_view::npos) return true;
        rest = rest.substr(next + 1);
    }
}

}  // namespace

// The first part is compared whole, so "und-latn" is unknown just as "und" is.
bool is_unknown_source_language(std::string_view tag) {
    if (tag.empty() || !well_formed_tag(tag)) return true;
    const std::string_view first = tag.substr(0, tag.find('-'));
    return first == "und" || first == "mul" || first == "zxx";
}

std::string resolve_translation_target_language(std::string_view target,
                                                std::optional<std::string_view> detected) {
    if (target != "auto") return std::string(target);
    // An absent language becomes empty text, which counts as unknown and gives "en".
    std::string tag = trim_unicode_whitespace(detected.value_or(std::string_view()));
    // Lower-casing has to come before the tag check, which refuses capitals in the first part:
    // "EN-US" would otherwise count as unknown.
    for (char& c : tag) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (is_unknown_source_language(tag)) return "en";
    // With the dash in the prefix, "zh-hant" matches.
    if (tag == "zh" || tag.starts_with("zh-")) return "en";
    return "zh";
}

}  // namespace quendle::config
