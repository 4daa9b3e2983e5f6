/*
 * Pins the code string of each listed polish error and the change rate between an original and a
 * polished text. The rate is the edit distance divided by the original's length, in basis points,
 * rounded half up and capped at 10000.
 */
#include "polish/error.h"

#include <gtest/gtest.h>

namespace quendle::polish {
namespace {

TEST(PolishError, StableCodes) {
    const std::pair<PolishError, const char*> cases[] = {
        {PolishError::unauthorized, "unauthorized"},
        {PolishError::network, "network"},
        {PolishError::server, "server"},
        {PolishError::unknown, "unknown"},
        {PolishError::account_changed, "account_changed"},
    };
    for (const auto& [error, code] : cases) EXPECT_EQ(error.safe_code(), code) << code;
}

constexpr char kThirtyTwo[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr char kThirtyOne[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

TEST(PolishChangeRate, EditDistanceOverScalarValuesInBasisPoints) {
    struct Case {
        const char* name;
        const char* original;
        const char* polished;
        std::uint64_t bps;
    };
    // Dividing by the original's length makes "ab" to "abc" 1 / 2 = 5000, not a third. A swap
    // counts as two edits, so "ab" to "ba" is 2 / 2 = 10000. An empty original has no length to
    // divide by: 0 if both are empty, else 10000.
    const Case cases[] = {
        {"identical", "same text", "same text", 0},
        {"both empty", "", "", 0},
        {"empty original", "", "new", 10000},
        {"one of three substituted", "abc", "abd", 3333},
        {"one inserted into two", "ab", "abc", 5000},
        {"everything deleted", "abcd", "", 10000},
        {"capped at 10000", "a", "xyz", 10000},
        {"a half rounds up", kThirtyTwo, kThirtyOne, 313},  // 312.5
        {"two thirds round up", "abc", "axy", 6667},
        {"scalar values, not bytes", "你好吗", "你好呢", 3333},
        {"longer polished text, shorter original", "ab", "ba", 10000},
    };
    for (const auto& c : cases) EXPECT_EQ(change_rate_bps(c.original, c.polished), c.bps) << c.name;
}

}  // namespace
}  // namespace quendle::polish
