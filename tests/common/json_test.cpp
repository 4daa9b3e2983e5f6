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

TEST(CompactJson, WritesWhatTheReaderWritesAndRefusesInvalidUtf8) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"scalars", R"([null,true,false,0,-7,18446744073709551615,1.5,-2.5e-7,1e300])"},
        {"sorted object", R"({"z":{"b":[],"a":{}},"a":"x"})"},
        {"escapes", R"(["\"\\\/\b\f\n\r\t\u0001\u001f\u007f"])"},
        {"non-ASCII kept", R"(["é中😀"])"},
    };
    for (const auto& c : cases) {
        const SortedJson value = SortedJson::parse(c.text);
        std::string out = "prefix";
        ASSERT_TRUE(append_json(out, value)) << c.name;
        EXPECT_EQ(out, "prefix" + value.dump()) << c.name;
    }
    std::string out = "kept";
    EXPECT_FALSE(append_json(out, SortedJson{{"a", 1}, {"b", "\xc3("}}));
    EXPECT_FALSE(append_json_string(out, "\xed\xa0\x80"));  // a lone surrogate
    EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace quendle
