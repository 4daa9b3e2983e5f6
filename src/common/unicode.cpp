/*
 * Walks UTF-8 one code point at a time with ICU: a single helper decodes and moves a byte offset
 * forward, and the trimming, counting and validation loops run on it. Conversion and lower-casing
 * go through icu::UnicodeString instead. Repair combines both, and excerpts are cut from repaired
 * text. ICU offsets are 32-bit, so a text's size must fit int32_t.
 */
#include "common/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quendle {
namespace {

// Decodes the code point starting at `i`; returns a negative value on invalid UTF-8.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
    // Needs i < text.size(). An invalid sequence still moves i by at least one byte, so the
    // callers' loops end.
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()),
            c);
    i = static_cast<std::size_t>(pos);
    return c;
}

bool is_white_space(UChar32 c) {
    // Invalid sequences are negative and count as non-space, so trimming stops at them.
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view text) {
    std::size_t start = 0;
    std::size_t i = 0;
    // Find the first non-space character.
    while (i < text.size()) {
        std::size_t at = i;
        if (!is_white_space(next_code_point(text, i))) {
            start = at;
            break;
        }
        // For all-space text this leaves start at text.size(), and the result is empty.
        start = i;
    }
    // Find the end of the last non-space character.
    std::size_t end = start;
    i = start;
    while (i < text.size()) {
        UChar32 c = next_code_point(text, i);
        // Spaces inside the text are passed over by a later non-space: " a b " gives start 1, end
        // 4.
        if (!is_white_space(c)) end = i;
    }
    return std::string(text.substr(start, end - start));
}

bool is_blank_unicode(std::string_view text) {
    return trim_unicode_whitespace(text).empty();
}

bool contains_unicode_whitespace(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (is_white_space(next_code_point(text, i))) return true;
    }
    return false;
}

std::size_t count_scalar_values(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        next_code_point(text, i);
        ++count;
    }
    return count;
}

std::size_t count_utf16_units(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        UChar32 c = next_code_point(text, i);
        // Above U+FFFF a surrogate pair is needed. An invalid sequence is negative and counts as
        // one unit.
        count += (c > 0xFFFF) ? 2 : 1;
    }
    return count;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (next_code_point(text, i) < 0) return false;
    }
    return true;
}

std::u16string utf8_to_utf16(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

std::string utf16_to_utf8(std::u16string_view text) {
    icu::UnicodeString s(text.data(), static_cast<int32_t>(text.size()));
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string replace_invalid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    return utf16_to_utf8(utf8_to_utf16(text));
}

std::string excerpt(std::string_view text, std::size_t limit) {
    const std::string valid = replace_invalid_utf8(text);
    std::size_t end = 0;
    // Counts code points, not bytes, so the cut never splits a character.
    for (std::size_t kept = 0; end < valid.size() && kept < limit; ++kept) {
        next_code_point(valid, end);
    }
    if (end == valid.size()) return valid;
    return valid.substr(0, end) + "\u2026";
}

std::string to_lower_unicode(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the machine's language settings.
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace quendle
