/*
 * Converts bytes to and from text forms (Base64, hexadecimal, UUIDs, decimal numbers) and wraps
 * OpenSSL for hashing, random bytes and wiping. The decoders and parsers return an empty optional
 * for text they refuse. Random values flow from one fallible function, through hexadecimal
 * encoding, into UUIDs; the variants without "try" abort the process instead of returning a
 * failure. A process-wide atomic counter can force that source to fail.
 */
#include "common/encoding.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace quendle {
namespace {

// How many ScopedFailingRandomSource values are alive.
std::atomic<int>& failing_random_sources() {
    static std::atomic<int> count{0};
    return count;
}

constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and cuts them into four 6-bit alphabet indexes: "Man" gives 19,
// 22, 5, 46, so "TWFu".
std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The unsigned cast keeps bytes from 0x80 up from sign-extending over their neighbours in the
    // packed word.
    auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One leftover byte fills two characters, the last four bits being zero: "M" becomes "TQ", or
    // "TQ==" with padding.
    if (rest == 1) {
        std::uint32_t n = at(i) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// 32 hexadecimal digits as 8-4-4-4-12.
std::string hyphenated(const std::string& hex) {
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
           hex.substr(16, 4) + '-' + hex.substr(20, 12);
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    return encode(bytes, kUrlAlphabet, false);
}
std::string base64_encode(std::string_view bytes) {
    return encode(bytes, kStdAlphabet, true);
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // A single character beyond whole groups of four carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::array<int, 256> value{};
    value.fill(-1);
    for (int k = 0; k < 64; ++k) value[static_cast<unsigned char>(kUrlAlphabet[k])] = k;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v = value[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // Bits already emitted stay in the upper part and shift out in time; only the low `bits`
        // bits are still pending. For "TQ" the 12 bits yield "M" and four zero bits, while "TR"
        // leaves 0001 and is refused below.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // Leftover bits must be zero, or the text is not a canonical encoding.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_header_value_text(std::string_view text) {
    // Read as unsigned, so bytes from 0x80 up fail the upper bound instead of turning negative.
    for (unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

std::string hex_encode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string sha256(std::string_view bytes) {
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
           reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

std::optional<std::string> try_secure_random_bytes(std::size_t count) {
    std::string out(count, '\0');
    // An empty request succeeds even while the source is forced to fail.
    if (count == 0) return out;
    if (failing_random_sources().load(std::memory_order_acquire) > 0 ||
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        return std::nullopt;
    }
    return out;
}

std::string secure_random_bytes(std::size_t count) {
    auto bytes = try_secure_random_bytes(count);
    if (!bytes) {
        std::fputs("quendle: the secure random source failed\n", stderr);
        std::abort();
    }
    return std::move(*bytes);
}

ScopedFailingRandomSource::ScopedFailingRandomSource() {
    // A count rather than a flag, so overlapping instances keep the failure on until the last one
    // is destroyed.
    failing_random_sources().fetch_add(1, std::memory_order_acq_rel);
}

ScopedFailingRandomSource::~ScopedFailingRandomSource() {
    failing_random_sources().fetch_sub(1, std::memory_order_acq_rel);
}

std::optional<std::string> try_uuid_v4() {
    auto b = try_secure_random_bytes(16);
    // The next two steps set the version and variant bits: byte 6 keeps its low four bits under a
    // 4 (0xAB becomes 0x4B), byte 8 its low six under binary 10 (0xFF becomes 0xBF).
    if (!b) return std::nullopt;
    (*b)[6] = static_cast<char>(((*b)[6] & 0x0F) | 0x40);
    (*b)[8] = static_cast<char>(((*b)[8] & 0x3F) | 0x80);
    return hyphenated(hex_encode(*b));
}

std::string uuid_v4() {
    auto id = try_uuid_v4();
    if (!id) {
        std::fputs("quendle: the secure random source failed\n", stderr);
        std::abort();
    }
    return std::move(*id);
}

std::optional<std::string> parse_uuid(std::string_view text) {
    constexpr std::string_view kUrnPrefix = "urn:uuid:";
    // Prefix and braces are stripped only when the total length leaves exactly 36 characters, so
    // neither can wrap the 32-digit form.
    if (text.size() == kUrnPrefix.size() + 36 &&
        to_lower_ascii(text.substr(0, kUrnPrefix.size())) == kUrnPrefix) {
        text.remove_prefix(kUrnPrefix.size());
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    const bool with_hyphens = text.size() == 36;
    if (!with_hyphens && text.size() != 32) return std::nullopt;
    std::string digits;
    digits.reserve(32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Four fixed hyphen positions out of 36 leave exactly 32 digits, the length hyphenated()
        // needs for its substr calls.
        if (with_hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (c != '-') return std::nullopt;
        } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
            digits += c;
        } else {
            return std::nullopt;
        }
    }
    return hyphenated(to_lower_ascii(digits));
}

bool is_uuid(std::string_view text) {
    // The length test comes first because parse_uuid also accepts the bare, braced and URN forms.
    return text.size() == 36 && parse_uuid(text).has_value();
}

void secure_zero(void* data, std::size_t size) {
    if (size > 0) OPENSSL_cleanse(data, size);
}

std::optional<double> parse_decimal(std::string_view text) {
    // std::from_chars takes no leading plus, so one is dropped here. In "+-5" it stays and makes
    // the parse fail, as does a lone "+".
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing must consume the whole text: "1.5x" stops at the x and gives none, and so does an
    // out-of-range value such as "1e999".
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace quendle
