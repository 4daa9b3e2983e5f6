#pragma once
// Unicode helpers for user text (ICU underneath). Never use std::isspace or
// tolower on user text: they know neither UTF-8 nor White_Space.

#include <cstddef>
#include <string>
#include <string_view>

namespace quendle {

// Removes leading and trailing characters with the Unicode White_Space
// property. Invalid UTF-8 is left untouched.
std::string trim_unicode_whitespace(std::string_view text);

// True when every character of the text is White_Space (the empty text too).
bool is_blank_unicode(std::string_view text);

// True when any character of the text has the White_Space property.
bool contains_unicode_whitespace(std::string_view text);

// Number of Unicode scalar values (code points) in valid UTF-8.
std::size_t count_scalar_values(std::string_view text);

// Number of UTF-16 code units the text takes.
std::size_t count_utf16_units(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// At most the first `limit` characters of the text (invalid UTF-8 replaced),
// with "…" after them when the text was longer: enough of a bad input to
// recognise it in a message, however long the input.
std::string excerpt(std::string_view text, std::size_t limit);

// UTF-8 to UTF-16 and back; invalid input becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// Full Unicode lower-casing (root locale).
std::string to_lower_unicode(std::string_view text);

}  // namespace quendle
