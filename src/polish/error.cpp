/*
 * Names polish errors and measures how far a polished text moved from its original. For the
 * measure, both texts are decoded into scalar values, an edit distance is built row by row, and
 * the distance is scaled to the original's length.
 */
#include "polish/error.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <vector>

namespace quendle::polish {
namespace {

// Indexed by PolishError::Value, so the order must match the enum.
constexpr std::array<std::string_view, 5> kErrorCodes = {"unauthorized", "network", "server",
                                                         "unknown", "account_changed"};

// Invalid UTF-8 counts one U+FFFD per bad sequence, as the texts' character
// counts do.
std::vector<UChar32> scalar_values(std::string_view text) {
    std::vector<UChar32> out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        // The macro moves i past the sequence it read, which is why the loop has no increment.
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string_view PolishError::safe_code() const {
    return kErrorCodes[v_];
}

std::uint64_t change_rate_bps(std::string_view original, std::string_view polished) {
    const std::vector<UChar32> a = scalar_values(original);
    const std::vector<UChar32> b = scalar_values(polished);
    // Two rows as long as the shorter text: a long dictation costs its length
    // in memory, not its length squared.
    const auto& longer = a.size() >= b.size() ? a : b;
    const auto& shorter = a.size() >= b.size() ? b : a;
    std::vector<std::uint64_t> previous(shorter.size() + 1), current(shorter.size() + 1);
    for (std::size_t j = 0; j <= shorter.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= longer.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= shorter.size(); ++j) {
            const std::uint64_t substitution =
                previous[j - 1] + (longer[i - 1] == shorter[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        // The finished row is now in previous, which is also where the result is read when the
        // loop never ran.
        std::swap(previous, current);
    }
    const unsigned __int128 distance = previous[shorter.size()];
    const unsigned __int128 n = std::max<std::size_t>(a.size(), 1);
    // Adding n / 2 rounds: 2 edits on 3 characters give (20000 + 1) / 3 = 6667. An empty original
    // counts as 1, so 3 inserted characters give 30000, capped below.
    const unsigned __int128 rate = (distance * 10'000 + n / 2) / n;
    return static_cast<std::uint64_t>(std::min<unsigned __int128>(rate, 10'000));
}

}  // namespace quendle::polish
