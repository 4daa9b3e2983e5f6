#include "common/json.h"

#include <gtest/gtest.h>

namespace quendle {
namespace {

TEST(StrictJson, RefusesRepeatedKeysAtAnyDepth) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"flat object", R"({"a":1,"b":2})", true},
        {"same key in sibling objects", R"({"a":{"x":1},"b":{"x":2}})", true},
        {"repeated top-level key", R"({"a":1,"a":2})", false},
        {"repeated nested key", R"({"a":{"x":1,"x":1}})", false},
        {"repeated key inside array element", R"([{"k":1},{"k":1,"k":2}])", false},
        {"not JSON", R"({"a":)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_json_strict(c.text).ok(), c.ok) << c.name;
    }
}

TEST(StrictJson, ExactUnsignedIntegers) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"7", 7},      {"0", 0},     {"18446744073709551615", UINT64_MAX},
        {"-1", {}},    {"1.5", {}},  {"7.0", {}},
        {"\"7\"", {}}, {"null", {}}, {"true", {}},
    };
    for (const auto& c : cases) {
        auto v = parse_json(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        EXPECT_EQ(json_exact_u64(v.value()), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace quendle
