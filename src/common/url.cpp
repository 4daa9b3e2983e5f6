/*
 * Turns URL text into a Url and back, and encodes or decodes form data and path segments. Parsing
 * first cleans and decodes the text into code points, then runs one state machine over them, with
 * a flag choosing between web and non-special rules. Components are percent-encoded as they are
 * stored, so href() only joins them with their delimiters. Optional fields keep an absent part
 * apart from an empty one, which the serialiser relies on.
 */
#include "common/url.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <utility>

#include "common/unicode.h"
#include "common/url_host.h"

namespace quendle {
namespace {

// Lies above U+10FFFF, so no decoded character equals it. The encode sets would accept it as
// non-ASCII, so the states test for it before encoding.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_hex(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// The percent-encode sets, each a superset of the one before it except the
// fragment set, which stands beside the query set.
bool in_c0_control_set(char32_t c) {
    // The upper test takes in DEL and everything outside ASCII, so each set built on this one
    // encodes non-ASCII text. "%" is in none of the sets, which leaves escapes already in the
    // input as they are.
    return c <= 0x1F || c > 0x7E;
}
bool in_fragment_set(char32_t c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(char32_t c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(char32_t c) {
    // Only web queries encode the apostrophe; other queries keep it.
    return in_query_set(c) || c == '\'';
}
bool in_path_set(char32_t c) {
    return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(char32_t c) {
    // The range covers "[", "\", "]" and "^". Encoding "/", ":" and "@" keeps user information
    // from being read as a delimiter when the URL is parsed again.
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

bool is_forbidden_host_code_point(char32_t c) {
    using namespace std::literals;
    // The sv suffix keeps the length. Built from a plain pointer, the view would end at the
    // leading NUL and forbid nothing.
    constexpr std::u32string_view kForbidden = U"\0\t\n\r #/:<>?@[\\]^|"sv;
    return std::find(kForbidden.begin(), kForbidden.end(), c) != kForbidden.end();
}

void append_utf8(std::string& out, char32_t c) {
    std::array<std::uint8_t, 4> bytes{};
    std::int32_t length = 0;
    // The macro checks neither range nor space. Four bytes hold any code point, and the decoder
    // has already turned invalid input into U+FFFD.
    U8_APPEND_UNSAFE(bytes.data(), length, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length));
}

// UTF-8 percent-encoding of one code point with the given set.
void append_encoded(std::string& out, char32_t c, bool (*in_set)(char32_t)) {
    std::string utf8;
    append_utf8(utf8, c);
    // The set is asked about the code point, but the escapes are written per UTF-8 byte: U+00E9 is
    // C3 A9 and becomes "%C3%A9".
    if (!in_set(c)) {
        out += utf8;
        return;
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char byte : utf8) {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
}

std::string encoded(std::u32string_view text, bool (*in_set)(char32_t)) {
    std::string out;
    for (char32_t c : text) append_encoded(out, c, in_set);
    return out;
}

// The code points the state machine reads: leading and trailing C0 controls
// and spaces removed, then every tab and newline.
std::u32string prepared_input(std::string_view text) {
    std::u32string decoded;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        decoded += static_cast<char32_t>(c);
    }
    auto is_c0_or_space = [](char32_t c) { return c <= 0x20; };
    const auto first = std::find_if_not(decoded.begin(), decoded.end(), is_c0_or_space);
    // base() points just past the last kept character. If everything was stripped, first is the
    // end and last the beginning, which is why the loop below compares with "<" and not "!=".
    const auto last = std::find_if_not(decoded.rbegin(), decoded.rend(), is_c0_or_space).base();
    std::u32string out;
    for (auto it = first; it < last; ++it) {
        // These vanish even in the middle of a word, so a link broken across lines is joined
        // again.
        if (*it != '\t' && *it != '\n' && *it != '\r') out += *it;
    }
    return out;
}

// Used to refuse these schemes in the non-special reader, since their hosts and slashes follow
// other rules.
bool is_special_scheme(std::string_view scheme) {
    for (std::string_view special : {"ftp", "file", "http", "https", "ws", "wss"}) {
        if (scheme == special) return true;
    }
    return false;
}

bool is_web_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

std::uint16_t default_port(std::string_view scheme) {
    // Anything but http gets 443, so the scheme must already have passed is_web_scheme.
    return scheme == "http" ? 80 : 443;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads the text between the brackets, left to right, into eight 16-bit pieces. Pieces after a
// "::" are first stored right behind it and moved to the end once their number is known.
std::optional<Ipv6> parse_ipv6(std::u32string_view in) {
    Ipv6 address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : kEof; };
    if (at(p) == ':') {
        // A leading colon is valid only as half of "::".
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        // Records the index after the gap's first zero piece, so a "::" stands for at least one
        // piece.
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            // With a second "::" the lengths of the two gaps could not be told apart.
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Stops after four digits; a fifth is then neither "." nor ":" and fails below.
        while (length < 4 && is_ascii_hex(at(p))) {
            const char32_t c = ascii_lower(at(p));
            value = value * 16 + static_cast<unsigned>(is_ascii_digit(c) ? c - '0' : c - 'a' + 10);
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0 || piece > 6) return std::nullopt;
            // The digits were read as hexadecimal, so step back and read them again as decimal.
            p -= length;
            int numbers_seen = 0;
            while (at(p) != kEof) {
                if (numbers_seen > 0) {
                    if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
                    ++p;
                }
                if (!is_ascii_digit(at(p))) return std::nullopt;
                std::optional<unsigned> number;
                while (is_ascii_digit(at(p))) {
                    const unsigned digit = static_cast<unsigned>(at(p) - '0');
                    if (!number) {
                        number = digit;
                    } else if (*number == 0) {
                        // A lone "0" passes, but "01" fails when its second digit arrives.
                        return std::nullopt;  // a leading zero
                    } else {
                        number = *number * 10 + digit;
                    }
                    // Tested after each digit, so the number cannot grow far enough to overflow.
                    if (*number > 255) return std::nullopt;
                    ++p;
                }
                // Two numbers share a piece: "192.0" gives 192 * 256 + 0 = 0xC000. The piece index
                // moves on after the second and the fourth.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *number);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end is refused. In "1::" the next character is the second
            // colon, so it passes.
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces after the gap to the end, last one first. For "::1", compress is 1 and
        // piece is 2, so one swap exchanges address[1] with address[7] and leaves zeros between.
        std::size_t swaps = piece - *compress;
        for (std::size_t i = 7; i != 0 && swaps > 0; --i, --swaps)
            std::swap(address[i], address[*compress + swaps - 1]);
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of two or more zero pieces becomes "::".
    std::optional<std::size_t> compress;
    // Starting at 1 leaves a single zero piece written as "0", and the strict comparison below
    // keeps the first of two equally long runs.
    std::size_t longest = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t run = 0;
        while (i + run < 8 && address[i + run] == 0) ++run;
        if (run > longest) {
            longest = run;
            compress = i;
        }
        i += std::max<std::size_t>(run, 1);
    }
    constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        if (compress && i >= *compress && i < *compress + longest) {
            // The piece before the run has already written its colon, so one more completes the
            // "::". At index 0 nothing came before and both are needed: 1,0,0,0,0,0,0,1 gives
            // "1::1".
            if (i == *compress) out += i == 0 ? "::" : ":";
            continue;
        }
        std::string piece;
        // Takes digits from the low end and drops leading zeros; the empty() test makes a zero
        // piece still print "0".
        for (unsigned v = address[i]; v != 0 || piece.empty(); v >>= 4)
            piece.insert(0, 1, kHex[v & 0xF]);
        out += piece;
        if (i != 7) out += ':';
    }
    return out;
}

// An IPv6 address in brackets; otherwise a domain (web addresses) or an
// opaque host (non-special schemes).
Result<std::string, std::string> parse_host(std::u32string_view in, bool web) {
    if (!in.empty() && in.front() == '[') {
        // Also catches a lone "[", whose last character is the bracket itself, so size() - 2 below
        // cannot wrap around.
        if (in.back() != ']') return make_err(std::string("unclosed IPv6 address"));
        auto address = parse_ipv6(in.substr(1, in.size() - 2));
        if (!address) return make_err(std::string("invalid IPv6 address"));
        return "[" + serialize_ipv6(*address) + "]";
    }
    if (web) {
        std::string utf8;
        for (char32_t c : in) append_utf8(utf8, c);
        return detail::parse_domain_host(utf8);
    }
    if (std::any_of(in.begin(), in.end(), is_forbidden_host_code_point))
        return make_err(std::string("forbidden host code point"));
    // An opaque host keeps its letter case, and escapes in it stay undecoded.
    return encoded(in, in_c0_control_set);
}

// An escaped dot counts as a dot, so "%2e" cannot carry a dot segment past the path state.
bool is_single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string_view s) {
    std::string lower;
    for (char c : s) lower += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Where the reader stands in the text. Each turn of parse_url's loop handles one code point in one
// state, and a state can hand that code point on to the next by stepping back.
enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    path_start,
    path,
    opaque_path,
    query,
    fragment
};

// The standard's state machine without a base URL or a state override, for
// non-special schemes or (`web`) for http and https.
Result<Url, std::string> parse_url(std::string_view text, bool web) {
    // The decoder counts in 32-bit offsets; no URL we read comes near that.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return make_err(std::string("too long"));
    const std::u32string input = prepared_input(text);
    Url url;
    State state = State::scheme_start;
    // Holds the scheme, the authority, the host and the port digits in turn, so each state clears
    // it before leaving.
    std::u32string buffer;
    std::string segment;  // the path segment being read, already encoded
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEof; };
    auto fail = [](const char* why) { return make_err(std::string(why)); };
    // Creates the field at once, so a bare "?" or "#" is kept as an empty query or fragment.
    // Returns whether c was one of the two.
    auto starts_query_or_fragment = [&](char32_t c) {
        if (c == '?') {
            url.query.emplace();
            state = State::query;
        } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
        } else {
            return false;
        }
        return true;
    };

    // Steps that "decrease the pointer" make the next turn read c again. In
    // a web address a backslash stands for a slash.
    for (std::size_t p = 0;; ++p) {
        // The last turn reads kEof, which lets the current state store what it has collected.
        const char32_t c = at(p);
        const bool slash = c == '/' || (web && c == '\\');
        const bool ends_authority = c == kEof || slash || c == '?' || c == '#';
        switch (state) {
            case State::scheme_start:
                if (!is_ascii_alpha(c)) return fail("not an absolute URL");
                buffer += ascii_lower(c);
                state = State::scheme;
                break;
            case State::scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += ascii_lower(c);
                    break;
                }
                if (c != ':') return fail("not an absolute URL");
                // The buffer holds only ASCII letters, digits, "+", "-" and ".", so nothing is
                // escaped here; this just narrows it to bytes.
                url.scheme = encoded(buffer, in_c0_control_set);
                buffer.clear();
                if (web) {
                    if (!is_web_scheme(url.scheme)) return fail("not a web address");
                    state = State::special_authority_slashes;
                    break;
                }
                if (is_special_scheme(url.scheme)) return fail("special scheme");
                // A slash after the colon leads to a path or an authority and is consumed here.
                // Otherwise the rest, up to a query or fragment, is one opaque text.
                if (at(p + 1) == '/') {
                    state = State::path_or_authority;
                    ++p;
                } else {
                    url.opaque_path.emplace();
                    state = State::opaque_path;
                }
                break;
            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && at(p + 1) == '/') {
                    ++p;
                } else {
                    --p;
                }
                break;
            case State::special_authority_ignore_slashes:
                if (!slash) {
                    state = State::authority;
                    --p;
                }
                break;
            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --p;
                }
                break;
            case State::authority:
                if (c == '@') {
                    // Only the last "@" ends the user information.
                    if (at_sign_seen) buffer.insert(0, U"%40");
                    at_sign_seen = true;
                    for (char32_t u : buffer) {
                        // Only the first colon separates name from password; later ones go into
                        // the password as "%3A". The flag outlives an "@", so in "u:p@q@h" the
                        // password is "p%40q".
                        if (u == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username, u,
                                       in_userinfo_set);
                    }
                    buffer.clear();
                } else if (ends_authority) {
                    // User information must be followed by a host, in either kind of URL.
                    if (at_sign_seen && buffer.empty()) return fail("missing host");
                    p -= buffer.size() + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += c;
                }
                break;
            case State::host:
                // Inside brackets a colon belongs to the IPv6 address and does not start a port.
                if ((c == ':' && !inside_brackets) || ends_authority) {
                    if ((c == ':' || web) && buffer.empty()) return fail("missing host");
                    auto host = parse_host(buffer, web);
                    if (!host) return make_err(std::move(host).error());
                    url.host = std::move(host).value();
                    buffer.clear();
                    if (c == ':') {
                        state = State::port;
                    } else {
                        state = State::path_start;
                        --p;
                    }
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += c;
                }
                break;
            case State::port:
                if (is_ascii_digit(c)) {
                    buffer += c;
                    break;
                }
                if (!ends_authority) return fail("invalid port");
                // A colon without digits, as in "h:", leaves the port absent.
                if (!buffer.empty()) {
                    std::uint32_t port = 0;
                    for (char32_t d : buffer) {
                        port = port * 10 + (d - '0');
                        // Testing after every digit keeps the value at 655359 or less, so 32 bits
                        // suffice however many digits follow. Leading zeros are accepted.
                        if (port > 65535) return fail("invalid port");
                    }
                    url.port = static_cast<std::uint16_t>(port);
                    if (web && port == default_port(url.scheme)) url.port.reset();
                    buffer.clear();
                }
                state = State::path_start;
                --p;
                break;
            case State::path_start:
                // A web address always has a path, "/" at the least.
                if (web) {
                    state = State::path;
                    // Anything but a slash is read again as path text. At the end of input this
                    // stores one empty segment, which href() writes as "/".
                    if (!slash) --p;
                    break;
                }
                if (starts_query_or_fragment(c)) break;
                if (c != kEof) {
                    state = State::path;
                    if (c != '/') --p;
                }
                break;
            case State::path:
                if (c == kEof || slash || c == '?' || c == '#') {
                    // Dot segments are resolved as they close: "/a/../b" leaves only "b". A final
                    // ".." or "." adds an empty segment to keep the closing slash, so "/a/b/.."
                    // becomes "/a/". Going above the root is ignored.
                    if (is_double_dot(segment)) {
                        if (!url.path.empty()) url.path.pop_back();
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(segment)) {
                        if (!slash) url.path.emplace_back();
                    } else {
                        // Empty segments are kept, so "/a//b" has three.
                        url.path.push_back(segment);
                    }
                    segment.clear();
                    // The result is not needed: the segment is already stored, and after a slash
                    // the state stays at path.
                    starts_query_or_fragment(c);
                } else {
                    append_encoded(segment, c, in_path_set);
                }
                break;
            case State::opaque_path:
                if (starts_query_or_fragment(c)) break;
                if (c == ' ') {
                    // Encoded right before a query or fragment, so the path
                    // never ends in a space that a later reader would strip.
                    const bool before_end = at(p + 1) == '?' || at(p + 1) == '#';
                    *url.opaque_path += before_end ? "%20" : " ";
                } else if (c != kEof) {
                    // Only controls and non-ASCII are escaped here; quotes and angle brackets stay
                    // as written.
                    append_encoded(*url.opaque_path, c, in_c0_control_set);
                }
                break;
            case State::query:
                if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != kEof) {
                    // A further "?" is ordinary query text and is kept.
                    append_encoded(*url.query, c, web ? in_special_query_set : in_query_set);
                }
                break;
            case State::fragment:
                // A later "#" stays as written, because the fragment set does not contain it.
                if (c != kEof) append_encoded(*url.fragment, c, in_fragment_set);
                break;
        }
        // Tested after the switch, so a state that stepped back from kEof has p below the size and
        // gets another turn. Testing in the loop header would skip the kEof turn and lose the last
        // component.
        if (p >= input.size()) break;
    }
    return url;
}

}  // namespace

Result<NonSpecialUrl, std::string> parse_non_special_url(std::string_view text) {
    return parse_url(text, /*web=*/false);
}

Result<Url, std::string> parse_web_url(std::string_view text) {
    return parse_url(text, /*web=*/true);
}

// Joins stored parts without encoding them again, so a caller that fills a Url by hand must supply
// encoded text.
std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // A password without a username is written as ":password@".
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    if (opaque_path) {
        out += *opaque_path;
    } else {
        // Without a host, "//" at the start of the path would read as one.
        if (!host && path.size() > 1 && path[0].empty()) out += "/.";
        // Each segment brings its own slash, so a list with one empty segment gives "/" and an
        // empty list gives nothing.
        for (const auto& s : path) out += "/" + s;
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

namespace {

std::string form_decoded(std::string_view text) {
    // Replacement comes after decoding, because an escape such as "%FF" can itself produce invalid
    // UTF-8.
    return replace_invalid_utf8(detail::percent_decode(text, /*plus_as_space=*/true));
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view text) {
    FormPairs pairs;
    for (;;) {
        // Pairs and names are split before decoding, so "%26" and "%3D" become data, not
        // separators.
        const std::size_t amp = text.find('&');
        const std::string_view piece = text.substr(0, amp);
        if (!piece.empty()) {
            // Only the first "=" splits: "a=b=c" gives the name "a" and the value "b=c".
            const std::size_t eq = piece.find('=');
            pairs.emplace_back(
                form_decoded(piece.substr(0, eq)),
                eq == std::string_view::npos ? std::string() : form_decoded(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return pairs;
}

namespace {

void append_form_encoded(std::string& out, std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    // The unsigned type keeps bytes from 0x80 up non-negative, which the kHex lookups below need.
    for (unsigned char c : text) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' || c == '_';
        if (kept) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            // A real plus sign becomes "%2B", so the two stay distinct when parsed back.
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

}  // namespace

std::string form_urlencode(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Each pair writes at least "=", so out is non-empty after the first even if name and
        // value are empty.
        if (!out.empty()) out += '&';
        append_form_encoded(out, name);
        out += '=';
        append_form_encoded(out, value);
    }
    return out;
}

std::string join_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string out(base);
    out += path;
    return out;
}

std::string encode_path_segment(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    // Encodes the dots only when they are the whole text: ".." becomes "%2E%2E", while "a..b"
    // stays as it is.
    const bool dots_only = text == "." || text == "..";
    std::string out;
    // Works on bytes, so "a/b c" becomes "a%2Fb%20c". A space is not written as "+", which in a
    // path is a literal plus.
    for (unsigned char c : text) {
        const bool kept =
            !dots_only && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~');
        if (kept) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace quendle
