/*
 * Checks which texts parse_semantic_version accepts and how the parsed versions compare. Build
 * metadata counts in both order and equality here, although the SemVer standard ignores it for
 * precedence, so two builds of one version are distinct.
 */
#include "common/semver.h"

#include <gtest/gtest.h>

namespace quendle {
namespace {

TEST(SemanticVersion, ReadsExactlyTheGrammar) {
    struct Case {
        const char* text;
        bool ok;
    };
    // 18446744073709551615 is the largest 64-bit unsigned value; one more is refused, not wrapped
    // to 0. A leading zero is refused in the numeric pre-release "01" but allowed in the build
    // part "007".
    const Case cases[] = {
        {"0.1.13", true},
        {"1.2.3-beta.1", true},
        {"1.2.3-rc-1.x-y", true},
        {"1.2.3+build.007", true},
        {"1.2.3-0.a+b", true},
        {"18446744073709551615.0.0", true},
        {"18446744073709551616.0.0", false},
        {"0.2", false},
        {"1.2.3.4", false},
        {"v1.2.3", false},
        {" 1.2.3", false},
        {"01.2.3", false},
        {"1.2.3-01", false},
        {"1.2.3-", false},
        {"1.2.3-a..b", false},
        {"1.2.3+", false},
        {"1.2.3-a_b", false},
        {"1.2.-3", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.ok) << c.text;
    }
    auto v = parse_semantic_version("2.10.0-alpha.3+exp.sha.5114f85");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 2u);
    EXPECT_EQ(v->minor, 10u);
    // Identifiers stay text, even numeric ones such as "3".
    EXPECT_EQ(v->pre_release, (std::vector<std::string>{"alpha", "3"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"exp", "sha", "5114f85"}));
}

TEST(SemanticVersion, OrdersByNumbersThenPreReleaseThenBuild) {
    // Each strictly below the next.
    const char* ascending[] = {
        "0.9.99",        "0.10.0-0",       "0.10.0-alpha", "0.10.0-alpha.1", "0.10.0-alpha.beta",
        "0.10.0-beta.2", "0.10.0-beta.11", "0.10.0-rc.1",  "0.10.0",         "0.10.0+1",
        "0.10.0+2",      "0.10.0+10",      "0.10.0+a",     "0.10.0+a.1",     "0.10.1",
        "1.0.0",
    };
    // Compares neighbours, 15 pairs from 16 versions. Numeric identifiers compare by value, so
    // beta.2 is below beta.11 and +2 below +10.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto lower = parse_semantic_version(ascending[i]);
        auto higher = parse_semantic_version(ascending[i + 1]);
        ASSERT_TRUE(lower && higher) << ascending[i];
        EXPECT_LT(*lower, *higher) << ascending[i] << " < " << ascending[i + 1];
    }
    EXPECT_EQ(*parse_semantic_version("1.0.0+5"), *parse_semantic_version("1.0.0+5"));
    // Equal as numbers, yet different as build text.
    EXPECT_NE(*parse_semantic_version("1.0.0+5"), *parse_semantic_version("1.0.0+05"));
}

}  // namespace
}  // namespace quendle
