#pragma once
// The four textual forms of a UUID that stored and received identifiers may
// take: hyphenated (36 characters), 32 hexadecimal digits, the hyphenated form
// in braces (38) and "urn:uuid:" followed by the hyphenated form (45).

#include <optional>
#include <string>
#include <string_view>

namespace quendle {

// The UUID in lower-case hyphenated form, or none when the text is in none of
// the four forms. Hexadecimal digits may be in either case; the "urn:uuid:"
// prefix only in lower case. Any version and variant is accepted.
std::optional<std::string> parse_uuid_text(std::string_view text);

}  // namespace quendle
