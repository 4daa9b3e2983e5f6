#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendle {

// Base64 URL alphabet without padding (RFC 4648 section 5).
std::string base64url_encode(std::string_view bytes);
// Refuses padding, characters outside the URL alphabet and impossible lengths.
std::optional<std::string> base64url_decode(std::string_view text);

// Standard Base64 with padding (RFC 4648 section 4).
std::string base64_encode(std::string_view bytes);

// Lower-case hexadecimal.
std::string hex_encode(std::string_view bytes);

// ASCII letters lowered, every other byte kept: for protocol tokens (header
// names, schemes, host names, hexadecimal), never for user text.
std::string to_lower_ascii(std::string_view text);

// Visible ASCII, spaces and tabs: what an HTTP header value may hold as text.
bool is_header_value_text(std::string_view text);

// A decimal floating-point number, whatever the locale: an optional sign (a
// plus sign too), digits with an optional fraction and exponent, or "inf" or
// "nan"; none when anything else is left over.
std::optional<double> parse_decimal(std::string_view text);

// SHA-256 of the bytes (32 raw bytes).
std::string sha256(std::string_view bytes);

// Bytes from the system's secure random source, or nothing when the source
// fails; for callers that have an error to report instead.
std::optional<std::string> try_secure_random_bytes(std::size_t count);
// The same for callers that cannot go on without randomness: aborts if the
// source fails.
std::string secure_random_bytes(std::size_t count);

// While one of these is alive the secure random source fails for the whole
// process (tests of the callers' error paths only).
class ScopedFailingRandomSource {
  public:
    ScopedFailingRandomSource();
    ~ScopedFailingRandomSource();
    ScopedFailingRandomSource(const ScopedFailingRandomSource&) = delete;
    ScopedFailingRandomSource& operator=(const ScopedFailingRandomSource&) = delete;
};

// Random UUID version 4, lower case, hyphenated.
std::string uuid_v4();
// The same, or nothing when the secure random source fails.
std::optional<std::string> try_uuid_v4();
// A UUID in any of its text forms, hexadecimal digits in either case:
// hyphenated (8-4-4-4-12), 32 digits, hyphenated in braces, or "urn:uuid:"
// (any case) then hyphenated. The result is the lower-case hyphenated form;
// nothing for any other text.
std::optional<std::string> parse_uuid(std::string_view text);
// True for a hyphenated UUID of 36 characters (any version, either case).
bool is_uuid(std::string_view text);

// Overwrites the bytes with zeros in a way the optimiser keeps.
void secure_zero(void* data, std::size_t size);
inline void secure_zero(std::string& s) {
    secure_zero(s.data(), s.size());
}

}  // namespace quendle
