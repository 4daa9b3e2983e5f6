/*
 * Checks the limits of the JSON readers and the writer that has to match the library's own output.
 * The strict reader is tested for repeated keys, and both readers for the depth limit and for NUL
 * bytes. Parsed values are then tested for exact unsigned integers, and the writer for leaving its
 * target unchanged when it refuses a value.
 */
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

// Three levels give [[[]]], so the number of levels equals the depth.
std::string nested_arrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// The innermost value is a plain 1, which adds no depth: two levels give {"k":{"k":1}}.
std::string nested_objects(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += R"({"k":)";
    return text + "1" + std::string(levels, '}');
}

TEST(StrictJson, RefusesTextNestedDeeperThan128Levels) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // In the mixed row the "k" branch reaches 1 + 127 = 128 levels and passes. The "deep" branch
    // reaches 1 + 1 + 127 = 129, so depth has to be counted across objects and arrays together.
    const Case cases[] = {
        {"128 arrays", nested_arrays(128), true},
        {"128 objects", nested_objects(128), true},
        {"129 arrays", nested_arrays(129), false},
        {"129 objects", nested_objects(129), false},
        {"100000 arrays", nested_arrays(100'000), false},
        {"100000 arrays left open", std::string(100'000, '['), false},
        {"129 levels of objects and arrays",
         "{\"k\":" + nested_arrays(127) + ",\"deep\":[" + nested_objects(127) + "]}", false},
        {"brackets inside a string do not count", "[\"" + nested_arrays(500) + "\"]", true},
    };
    for (const auto& c : cases) {
        for (auto parse : {parse_json_strict, parse_json}) {
            auto parsed = parse(c.text);
            EXPECT_EQ(parsed.ok(), c.ok) << c.name;
            // Text left open at 100000 levels must give this error too, so the depth limit has to
            // strike before the missing brackets are noticed.
            if (!c.ok && !parsed.ok()) {
                EXPECT_EQ(parsed.error(), "JSON nested deeper than 128 levels") << c.name;
            }
        }
    }
}

TEST(StrictJson, RefusesANulByteAnywhere) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    using namespace std::string_literals;
    // The s suffix keeps the bytes after \0; a plain literal would end there and leave valid JSON.
    // The escaped row holds six ordinary characters and no NUL byte.
    const Case cases[] = {
        {"text after a NUL", "{\"a\":1}\0{\"b\":2}"s, false},
        {"NUL at the end", "[1]\0"s, false},
        {"NUL inside a string", "[\"a\0b\"]"s, false},
        {"escaped NUL", R"(["a\u0000b"])", true},
    };
    for (const auto& c : cases) {
        for (auto parse : {parse_json_strict, parse_json}) {
            EXPECT_EQ(parse(c.text).ok(), c.ok) << c.name;
        }
    }
}

TEST(StrictJson, ExactUnsignedIntegers) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> expected;
    };
    // 7.0 equals a whole number but is parsed as floating point, so it gives no value, just like
    // -1 or a quoted 7.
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
        // The starting text shows that the writer appends and does not replace.
        std::string out = "prefix";
        ASSERT_TRUE(append_json(out, value)) << c.name;
        EXPECT_EQ(out, "prefix" + value.dump()) << c.name;
    }
    std::string out = "kept";
    // The first member is valid, so the writer may have begun its output before it meets the bad
    // byte: \xc3 needs a continuation byte, and "(" is none. Nothing of that may remain in out.
    EXPECT_FALSE(append_json(out, SortedJson{{"a", 1}, {"b", "\xc3("}}));
    EXPECT_FALSE(append_json_string(out, "\xed\xa0\x80"));  // a lone surrogate
    EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace quendle
