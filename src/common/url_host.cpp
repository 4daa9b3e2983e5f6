/*
 * Turns the host text of a URL into its final ASCII spelling or an error string. Control starts in
 * parse_domain_host, which decodes escapes, replaces broken UTF-8, maps the name to ASCII, refuses
 * forbidden characters and last decides whether the name is really an IPv4 address. That order
 * matters: an escape can hide a dot, a capital or a forbidden character, so each check has to see
 * decoded and mapped text. The only state kept between calls is the ICU instance.
 */
#include "common/url_host.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/unicode.h"

namespace quendle::detail {
namespace {

// Gives -1 for anything but a hexadecimal digit, so callers test the sign before they use the
// value. ipv4_number also reads decimal and octal digits through it and compares the result with
// the radix.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Empty pieces are kept, so the list has at least one entry and back() is valid for the callers:
// "" gives one empty part, "a." gives "a" and "". The parts are views into the argument, which
// must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find('.');
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// UTS #46 ToASCII with the URL standard's options: hyphen placement and DNS
// lengths are not checked, STD3 rules are off, processing is nontransitional.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    // A label starting with "xn--" is ASCII already but carries an encoded name that ICU must
    // validate, so it may not take the short cut below. Other ASCII names only need lowering.
    bool has_ace_label = false;
    for (auto label : split_dots(domain)) {
        has_ace_label = has_ace_label || ascii_lower(label.substr(0, 4)) == "xn--";
    }
    if (is_ascii(domain) && !has_ace_label) return ascii_lower(domain);

    UErrorCode status = U_ZERO_ERROR;
    // Opened on the first call only. Later calls leave status at zero, so it is the null test that
    // keeps reporting an open that failed.
    static const UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (!idna || U_FAILURE(status)) return std::nullopt;
    // The size is an estimate. If it were too small, ICU would report a buffer overflow, which
    // counts as a failure, so a cut name is not returned.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (U_FAILURE(status)) return std::nullopt;
    constexpr std::uint32_t kIgnored =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // ICU reports problems with the name in info.errors while status still shows success, so both
    // need testing.
    if ((info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    if (out.empty()) return std::nullopt;
    return out;
}

bool is_forbidden_domain_code_point(char c) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative and
    // count as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x1F || u == 0x7F) return true;
    return std::string_view(" #%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// One part of an IPv4 address: decimal, octal after "0", hexadecimal after
// "0x". Values past 64 bits are refused (they are out of range anyway).
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    unsigned radix = 10;
    // The size tests keep a lone "0" decimal. "0x" with no digits after it reads as 0, "010" as 8,
    // and "08" is refused because 8 is no octal digit.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const int digit = hex_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        // Tested before multiplying, since the product could wrap: value * radix + digit fits
        // exactly when value is at most (max - digit) / radix.
        if (value > (UINT64_MAX - static_cast<unsigned>(digit)) / radix) return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
    }
    return value;
}

bool ends_in_a_number(std::string_view host) {
    auto parts = split_dots(host);
    // One trailing dot does not count, so "1.2.3.4." is judged by "4".
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    // All-digit labels count even when ipv4_number refuses them. "a.09" is therefore sent to
    // parse_ipv4 and fails there instead of passing as a name.
    if (!last.empty() &&
        std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return true;
    }
    return ipv4_number(last).has_value();
}

Result<std::string, std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return make_err(std::string("invalid IPv4 address"));
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = ipv4_number(part);
        if (!number) return make_err(std::string("invalid IPv4 address"));
        numbers.push_back(*number);
    }
    const std::size_t n = numbers.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (numbers[i] > 255) return make_err(std::string("invalid IPv4 address"));
    }
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - n))))
        return make_err(std::string("invalid IPv4 address"));
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift) out += '.';
    }
    return out;
}

}  // namespace

std::string percent_decode(std::string_view in, bool plus_as_space) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (plus_as_space && in[i] == '+') {
            // An escape cut short by the end of the text, such as "%4", fails the bound test and
            // is copied as it stands.
            out += ' ';
        } else if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
                   hex_value(in[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            // Skips the two digits, so output is not decoded again: "%2541" becomes "%41", whose
            // "%" parse_domain_host then refuses.
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

Result<std::string, std::string> parse_domain_host(std::string_view utf8) {
    // Invalid UTF-8 after decoding reads as U+FFFD, which no domain allows.
    const std::string domain = utf16_to_utf8(utf8_to_utf16(percent_decode(utf8)));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return make_err(std::string("invalid domain"));
    if (std::any_of(ascii->begin(), ascii->end(), is_forbidden_domain_code_point))
        return make_err(std::string("forbidden domain code point"));
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return std::move(*ascii);
}

}  // namespace quendle::detail
