/*
 * Reduces campaign parameters to JSON objects that hold only known keys with short plain values.
 * Query pairs are first sorted by name into two raw objects, which then pass through the same
 * cleaning as JSON input, so one set of value rules covers both sources. A value that fails is
 * left out; nothing is reported. The functions share no state and may be called in any order.
 */
#include "analytics/profile/attribution.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>

#include "common/unicode.h"

namespace quendle::analytics::profile {
namespace {

constexpr std::size_t kMaxCampaignValue = 100;

// The campaign keys in sorted order: the order the cleaned objects are written in.
constexpr std::array<std::string_view, 5> kSortedCampaignKeys = {
    "utm_campaign", "utm_content", "utm_medium", "utm_source", "utm_term"};

bool is_campaign_character(UChar32 c) {
    if (c == ' ' || c == '.' || c == '_' || c == '-') return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

bool is_campaign_key(std::string_view key) {
    return std::find(kCampaignKeys.begin(), kCampaignKeys.end(), key) != kCampaignKeys.end();
}

// Trimming here only compares lengths: a value with outer white space is refused, so callers trim
// first. The limit counts bytes, so 34 three-byte characters (102 bytes) are too long.
bool is_clean_campaign_value(std::string_view value) {
    if (value.empty() || value.size() > kMaxCampaignValue) return false;
    if (trim_unicode_whitespace(value).size() != value.size()) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
    const auto length = static_cast<std::int32_t>(value.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT gives a negative value for ill-formed UTF-8, which must be caught before the
        // character lookups.
        if (c < 0 || !is_campaign_character(c)) return false;
    }
    return true;
}

Json clean_utm(const Json& value) {
    Json out = Json::object();
    if (!value.is_object()) return out;
    for (std::string_view key : kSortedCampaignKeys) {
        auto member = value.find(std::string(key));
        if (member == value.end() || !member->is_string()) continue;
        // Trimming before the check keeps " spring " as "spring" instead of dropping it.
        std::string trimmed = trim_unicode_whitespace(member->get_ref<const std::string&>());
        if (is_clean_campaign_value(trimmed)) out[std::string(key)] = std::move(trimmed);
    }
    return out;
}

Json clean_attribution(const Json& value) {
    auto member = [&](const char* name) {
        if (!value.is_object()) return Json(nullptr);
        auto it = value.find(name);
        return it == value.end() ? Json(nullptr) : *it;
    };
    return Json{{"first", clean_utm(member("first"))}, {"latest", clean_utm(member("latest"))}};
}

Json callback_attribution(const FormPairs& query) {
    Json first = Json::object();
    Json latest = Json::object();
    for (const auto& [name, value] : query) {
        // "first_utm_source" loses its six-character prefix and becomes "utm_source". Any other
        // name with the prefix ends in this branch and is ignored.
        if (name.rfind("first_", 0) == 0) {
            const std::string key = name.substr(6);
            if (is_campaign_key(key)) first[key] = value;
        } else if (is_campaign_key(name)) {
            latest[name] = value;
        }
    }
    return clean_attribution(Json{{"first", std::move(first)}, {"latest", std::move(latest)}});
}

}  // namespace quendle::analytics::profile
