/*
 * Parses version texts and puts versions in order. Parsing cuts off the build part, then the
 * pre-release part, and reads what is left as three numbers; a fault in one part rejects the whole
 * text. Comparison takes the numbers first, then the two identifier lists, and stops at the first
 * difference. Identifiers stay text even when numeric, so their length has no limit.
 */
#include "common/semver.h"

#include <algorithm>
#include <limits>

namespace quendle {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    // all_of is true for an empty range, so emptiness is tested apart.
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161, digit 5 passes
        // and gives the 64-bit maximum, while digit 6 lowers the limit to ...160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(separator);
        // Without a separator, at is npos and substr takes all that is left. There is thus at
        // least one part, and "a..b" yields an empty one in the middle. The parts point into the
        // caller's text.
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// Success gives at least one identifier, so an empty list in a SemanticVersion means the part was
// absent. The ordering relies on this.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numbers_strict) {
    std::vector<std::string> out;
    for (auto id : split(s, '.')) {
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char))
            return std::nullopt;
        // Numeric pre-release identifiers may not have leading zeros; build
        // identifiers may.
        if (numbers_strict && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
        out.emplace_back(id);
    }
    return out;
}

// Identifiers compare numerically when both are numbers, numbers rank below
// text, text compares in ASCII order; a shorter list that is a prefix ranks lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool a_number = all_digits(a[i]);
        const bool b_number = all_digits(b[i]);
        if (a_number != b_number)
            return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
        if (a_number) {
            // Same-length digit strings without leading zeros compare as text;
            // build identifiers may carry leading zeros, so strip them first.
            auto strip = [](std::string_view s) {
                while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
                return s;
            };
            // After stripping, the longer digit string is the larger number: "10" beats "9". "007"
            // and "7" tie on value, then the length 3 against 1 ranks "007" higher.
            const auto x = strip(a[i]);
            const auto y = strip(b[i]);
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            if (auto c = x.compare(y) <=> 0; c != 0) return c;
            // Equal values: leading zeros still make them different identifiers.
            if (auto c = a[i].size() <=> b[i].size(); c != 0) return c;
        } else if (auto c = a[i].compare(b[i]) <=> 0; c != 0) {
            return c;
        }
    }
    // Reached when the shared identifiers are equal: "alpha" ranks below "alpha.1".
    return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // Handled before the lists are compared, because compare_identifiers ranks an empty list
    // lowest and a release has to rank above its pre-releases. For build metadata that default is
    // the wanted order.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
    return compare_identifiers(a.build, b.build);
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    std::string_view core = text;
    // The build part goes first because it may contain '-': in "1.0.0+a-b" that dash must not
    // start a pre-release. A second '+' ends up inside the build part and is refused there.
    const auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        core = text.substr(0, plus);
    }
    // The first dash separates; later ones belong to the identifiers, as in "1.0.0-a-b".
    const auto dash = core.find('-');
    if (dash != std::string_view::npos) {
        auto pre = identifiers(core.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        v.pre_release = std::move(*pre);
        core = core.substr(0, dash);
    }
    const auto parts = split(core, '.');
    if (parts.size() != 3) return std::nullopt;
    auto major = parse_number(parts[0]);
    auto minor = parse_number(parts[1]);
    auto patch = parse_number(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

}  // namespace quendle
