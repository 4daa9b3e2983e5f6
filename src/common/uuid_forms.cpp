/*
 * Recognises a UUID by its length, then strips or completes the text to 36 characters so that one
 * routine checks all the forms. That routine tests the hyphen positions and the digits and lowers
 * capitals as it goes, so the accepted forms of one UUID give equal strings.
 */
#include "common/uuid_forms.h"

namespace quendle {
namespace {

// The 36-character hyphenated form, lowered; none when it is not one.
std::optional<std::string> hyphenated(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        // These positions separate the groups of 8, 4, 4, 4 and 12 digits; a hyphen anywhere else
        // fails the digit test.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> parse_uuid_text(std::string_view text) {
    switch (text.size()) {
        case 36:
            return hyphenated(text);
        case 32: {
            // Hyphens in the 32-digit form would pass the hyphenated check
            // after insertion; refuse them first.
            if (text.find('-') != std::string_view::npos) return std::nullopt;
            std::string with_hyphens;
            with_hyphens.reserve(36);
            with_hyphens.append(text.substr(0, 8)).append("-");
            with_hyphens.append(text.substr(8, 4)).append("-");
            with_hyphens.append(text.substr(12, 4)).append("-");
            with_hyphens.append(text.substr(16, 4)).append("-");
            // The last 12 digits bring the total to 32 digits and 4 hyphens.
            with_hyphens.append(text.substr(20));
            return hyphenated(with_hyphens);
        }
        case 38:
            if (text.front() != '{' || text.back() != '}') return std::nullopt;
            return hyphenated(text.substr(1, 36));
        case 45:
            // The prefix has 9 characters, which leaves exactly 36 of the 45.
            if (text.substr(0, 9) != "urn:uuid:") return std::nullopt;
            return hyphenated(text.substr(9));
        default:
            return std::nullopt;
    }
}

}  // namespace quendle
