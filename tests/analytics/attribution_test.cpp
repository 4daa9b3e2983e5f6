/*
 * Pins how campaign values are cleaned and sorted into the "first" and "latest" groups. The tests
 * go from single values, through whole objects and malformed input, to the pairs of a callback
 * query. Where the expected result is written as text, the order of members is checked along with
 * their values.
 */
#include "analytics/profile/attribution.h"

#include <gtest/gtest.h>

namespace quendle::analytics::profile {
namespace {

TEST(CampaignAttribution, CleanValues) {
    struct Case {
        const char* name;
        Json value;    // under "utm_source"
        Json cleaned;  // the member kept, or null when dropped
    };
    // The length limit counts bytes after trimming: a blank, 100 letters and a blank make 102
    // bytes and pass, while 101 letters behind a blank are dropped. Blanks inside a value stay,
    // but an inner tab drops it.
    const Case cases[] = {
        {"plain word", "newsletter", "newsletter"},
        {"trimmed", "  spring sale \t", "spring sale"},
        {"inner blanks, dots, dashes, underscores", "a b.c-d_e", "a b.c-d_e"},
        {"no-break space trimmed", "\u00a0x\u00a0", "x"},
        {"letters of other scripts", "春季活动", "春季活动"},
        {"digits of other scripts and roman numerals", "٣Ⅻ½", "٣Ⅻ½"},
        {"100 bytes", std::string(100, 'v'), std::string(100, 'v')},
        {"101 bytes after trimming", " " + std::string(101, 'v'), nullptr},
        {"100 bytes after trimming", " " + std::string(100, 'v') + " ", std::string(100, 'v')},
        {"slash", "a/b", nullptr},
        {"percent", "50%", nullptr},
        {"ampersand", "a&b", nullptr},
        {"inner tab", "a\tb", nullptr},
        {"empty", "", nullptr},
        {"only blanks", "   ", nullptr},
        {"replacement character", "a\xEF\xBF\xBD", nullptr},
        {"number", 5, nullptr},
        {"boolean", true, nullptr},
    };
    for (const auto& c : cases) {
        const Json cleaned = clean_utm(Json{{"utm_source", c.value}});
        // Null in the table marks a dropped value. The member itself must be gone, not kept as
        // null, so the expected result is an empty object.
        if (c.cleaned.is_null()) {
            EXPECT_EQ(cleaned, Json::object()) << c.name;
        } else {
            EXPECT_EQ(cleaned, (Json{{"utm_source", c.cleaned}})) << c.name;
        }
    }
}

TEST(CampaignAttribution, OnlyTheFiveKeysInSortedOrder) {
    const Json value = {{"utm_term", "t"},    {"utm_source", "s"},   {"utm_medium", "m"},
                        {"utm_content", "c"}, {"utm_campaign", "k"}, {"ref", "r"}};
    // Compared as text to pin the order: utm_term comes first in the input and last in the output,
    // and "ref" is left out.
    EXPECT_EQ(
        dump_json(clean_utm(value)),
        R"({"utm_campaign":"k","utm_content":"c","utm_medium":"m","utm_source":"s","utm_term":"t"})");
    EXPECT_EQ(clean_utm(Json::array({"utm_source"})), Json::object());
    // Null, an array and an object with a number under "first" must all still give both groups,
    // each empty.
    for (const Json& malformed : {Json(nullptr), Json::array(), Json{{"first", 5}}}) {
        EXPECT_EQ(dump_json(clean_attribution(malformed)), R"({"first":{},"latest":{}})")
            << malformed;
    }
}

TEST(CampaignAttribution, FromTheCallbackQuery) {
    struct Case {
        const char* name;
        FormPairs query;
        const char* attribution;
    };
    // The "first_" prefix chooses the group, and what follows must be a known campaign key. The
    // last pair for a key decides even when it is unclean: "a" followed by "a/b" leaves no value
    // instead of falling back to "a".
    const Case cases[] = {
        {"latest and first",
         {{"code", "c"}, {"utm_source", "news"}, {"first_utm_source", "ads"}},
         R"({"first":{"utm_source":"ads"},"latest":{"utm_source":"news"}})"},
        {"first_ of another name is ignored",
         {{"first_ref", "x"}, {"first_code", "y"}},
         R"({"first":{},"latest":{}})"},
        {"a later pair replaces an earlier one",
         {{"utm_term", "a"}, {"utm_term", "b"}},
         R"({"first":{},"latest":{"utm_term":"b"}})"},
        {"a later unclean pair drops the key",
         {{"utm_term", "a"}, {"utm_term", "a/b"}},
         R"({"first":{},"latest":{}})"},
        {"blanks around a value",
         {{"utm_medium", " email "}},
         R"({"first":{},"latest":{"utm_medium":"email"}})"},
        {"no query", {}, R"({"first":{},"latest":{}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump_json(callback_attribution(c.query)), c.attribution) << c.name;
}

}  // namespace
}  // namespace quendle::analytics::profile
