/*
 * Checks a counter that starts at 1 and moves by one, either unconditionally or on condition that
 * the caller names its current value. The comparison helpers set a captured epoch against the
 * current one, and the JSON form carries the number as strict decimal text.
 */
#include "dictation_state/auth_epoch.h"

#include <gtest/gtest.h>

namespace quendle::dictation_state {
namespace {

TEST(AuthEpoch, StartsAtOneAndOnlyTheExpectedEpochMovesIt) {
    AuthEpoch epoch;
    EXPECT_EQ(epoch.get(), 1u);
    EXPECT_EQ(epoch.bump(), 2u);
    EXPECT_FALSE(epoch.bump_if(1)) << "a rejection from an older epoch changes nothing";
    EXPECT_EQ(epoch.get(), 2u);
    EXPECT_TRUE(epoch.bump_if(2));
    EXPECT_FALSE(epoch.bump_if(2)) << "a second rejection of the same epoch raises nothing";
    EXPECT_EQ(epoch.get(), 3u);
}

TEST(AuthEpoch, OwnershipComparisons) {
    // An epoch counts as earlier only when it is strictly smaller, so equal epochs still belong
    // together. A missing owner epoch hides the board whatever the current epoch is.
    EXPECT_TRUE(captured_before(1, 2));
    EXPECT_FALSE(captured_before(2, 2));
    EXPECT_TRUE(board_hidden_for(std::nullopt, 1));
    EXPECT_TRUE(board_hidden_for(1, 2));
    EXPECT_FALSE(board_hidden_for(2, 2));
    EXPECT_FALSE(board_hidden_for(3, 2));
}

TEST(AuthEpoch, DecimalTextInJson) {
    EXPECT_EQ(serialize_decimal(UINT64_MAX), Json("18446744073709551615"));
    struct Case {
        const char* name;
        Json value;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"plain", "3", 3},
        {"largest u64", "18446744073709551615", UINT64_MAX},
        {"one past u64", "18446744073709551616", std::nullopt},
        {"empty", "", std::nullopt},
        {"plus sign", "+1", std::nullopt},
        {"minus sign", "-1", std::nullopt},
        {"leading blank", " 1", std::nullopt},
        {"fraction", "1.0", std::nullopt},
        {"a JSON number", 3, std::nullopt},
        {"null", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = deserialize_decimal(c.value);
        // A refused read becomes nullopt, so one comparison covers both the rows with a value and
        // the rows that must fail.
        EXPECT_EQ(read.ok() ? std::optional<std::uint64_t>(read.value()) : std::nullopt, c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace quendle::dictation_state
