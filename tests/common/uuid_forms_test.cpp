/*
 * Feeds a table of spellings to parse_uuid_text and expects either one lower-case hyphenated text
 * or an empty optional. The accepted rows, apart from the nil UUID, spell the same value with
 * different case, hyphens, braces or urn prefix, so they share one expected result.
 */
#include "common/uuid_forms.h"

#include <gtest/gtest.h>

namespace quendle {
namespace {

TEST(UuidForms, ParsesTheFourFormsToLowerHyphenated) {
    const std::optional<std::string> canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> expected;
    };
    // Length alone does not settle the form: the row with hyphens among 32 characters is as long
    // as the bare form but holds 31 digits and a hyphen, so it is refused. An expected value of {}
    // means refusal.
    const Case cases[] = {
        {"hyphenated", "0f8fad5b-d9cb-469f-a165-70867728950e", canonical},
        {"upper case", "0F8FAD5B-D9CB-469F-A165-70867728950E", canonical},
        {"32 digits", "0f8fad5bd9cb469fa16570867728950e", canonical},
        {"braced", "{0f8fad5b-d9cb-469f-a165-70867728950E}", canonical},
        {"urn", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", canonical},
        {"nil of any version", "00000000-0000-0000-0000-000000000000",
         "00000000-0000-0000-0000-000000000000"},
        {"urn prefix in capitals", "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e", {}},
        {"misplaced hyphen", "0f8fad5bd-9cb-469f-a165-70867728950e", {}},
        {"hyphens among 32 characters", "0f8fad5b-d9cb469fa16570867728950", {}},
        {"braces around 32 digits", "{0f8fad5bd9cb469fa16570867728950e}", {}},
        {"one brace", "{0f8fad5b-d9cb-469f-a165-70867728950e)", {}},
        {"not hexadecimal", "0f8fad5b-d9cb-469f-a165-70867728950g", {}},
        {"surrounding spaces", " 0f8fad5b-d9cb-469f-a165-70867728950e ", {}},
        {"35 characters", "0f8fad5b-d9cb-469f-a165-70867728950", {}},
        {"37 characters", "0f8fad5b-d9cb-469f-a165-70867728950e0", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_uuid_text(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace quendle
