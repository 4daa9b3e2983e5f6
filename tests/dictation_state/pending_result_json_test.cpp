/*
 * Pins down the JSON form of a pending result in both directions. One record exists both as text
 * and as a struct; writing must give exactly that text, and reading must give back an equal
 * struct. Further tests change or leave out single keys to show which deviations a read accepts
 * and which it refuses.
 */
#include <gtest/gtest.h>

#include "dictation_state/pending_result.h"

namespace quendle::dictation_state {
namespace {

// The comparison is by text, so the order of the keys counts as well as their values. The epoch is
// a string of digits, and the unset polished text is written as null and not left out.
constexpr char kGolden[] =
    R"({"localScopeId":"scope-1","producerId":"2f1d7c36-8a3e-4b9e-9d0c-5c7a1e2b3f40","sessionId":12,)"
    R"("resultId":"r-1","generation":3,"revision":5,"final":true,"regenerated":false,)"
    R"("authEpoch":"18446744073709551615","mode":"translation","transcript":"hallo","output":"hello",)"
    R"("polishedText":null,"polishStatus":"fallback","polishStyle":"concise","polishErrorCode":"server",)"
    R"("outputError":{"code":"history_write_failed","params":{"reason":"pending_full"}},"delivery":"inserted",)"
    R"("targetLanguage":"en","durationMs":4200,"completedAtMs":1700000000000})";

// The struct counterpart of kGolden. A field changed here has to be changed there too, and
// polished_text stays unset to match the null.
PendingResult golden_record() {
    PendingResult r;
    r.local_scope_id = "scope-1";
    r.producer_id = "2f1d7c36-8a3e-4b9e-9d0c-5c7a1e2b3f40";
    r.session_id = 12;
    r.result_id = "r-1";
    r.generation = 3;
    r.revision = 5;
    r.final = true;
    r.auth_epoch = UINT64_MAX;
    r.mode = "translation";
    r.transcript = "hallo";
    r.output = "hello";
    r.polish_status = polish::PolishStatus::fallback;
    r.polish_style = polish::PolishStyle::concise;
    r.polish_error_code = "server";
    r.output_error = Coded("history_write_failed").with("reason", "pending_full");
    r.delivery = Delivery::inserted;
    r.target_language = "en";
    r.duration_ms = 4200;
    r.completed_at_ms = 1700000000000;
    return r;
}

TEST(PendingResultJson, GoldenRecordBothWays) {
    EXPECT_EQ(dump_json(golden_record().to_json()), kGolden);
    auto read = PendingResult::from_json(parse_json_strict(kGolden).value());
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), golden_record());
}

TEST(PendingResultJson, LenientRead) {
    // Optional keys left out, one written as null, and a key from a newer writer.
    const char* text =
        R"({"localScopeId":"s","producerId":"","sessionId":0,"generation":1,"revision":0,"final":false,)"
        R"("regenerated":true,"authEpoch":"2","mode":"assistant","polishStatus":"not_requested",)"
        R"("delivery":null,"durationMs":0,"completedAtMs":0,"futureKey":[1,2]})";
    auto read = PendingResult::from_json(parse_json_strict(text).value());
    ASSERT_TRUE(read.ok()) << read.error();
    // Sets only what differs from a default record. The other fields, such as the empty producer
    // id and the zero session, must come out as their defaults, and the unknown key must leave no
    // trace.
    PendingResult expected;
    expected.local_scope_id = "s";
    expected.generation = 1;
    expected.regenerated = true;
    // The text "2" is read into the number 2; a plain JSON number in its place is refused, as the
    // cases below show.
    expected.auth_epoch = 2;
    expected.mode = "assistant";
    EXPECT_EQ(read.value(), expected);
}

TEST(PendingResultJson, RefusedReads) {
    struct Case {
        const char* name;
        const char* key;
        Json value;  // replaces the golden value; a discarded value removes the key
    };
    const Case cases[] = {
        {"required key missing", "final", Json(Json::value_t::discarded)},
        {"required key null", "generation", nullptr},
        {"epoch as a number", "authEpoch", 3},
        {"epoch not decimal", "authEpoch", "0x10"},
        {"epoch past u64", "authEpoch", "18446744073709551616"},
        {"negative revision", "revision", -1},
        {"fractional duration", "durationMs", 1.5},
        {"unknown delivery", "delivery", "delivered"},
        {"unknown polish style", "polishStyle", "Formal"},
        {"output error without code", "outputError", {{"params", Json::object()}}},
    };
    for (const auto& c : cases) {
        // Starts from a record that reads correctly and changes one key, so a refusal can be put
        // down to that key.
        Json record = golden_record().to_json();
        // The discarded value marks removal because null is itself one of the values under test: a
        // missing key and a null key are separate cases.
        if (c.value.is_discarded()) {
            record.erase(c.key);
        } else {
            record[c.key] = c.value;
        }
        auto read = PendingResult::from_json(record);
        ASSERT_FALSE(read.ok()) << c.name;
        // The message has to name the changed key, so a refusal for some other reason does not
        // pass.
        EXPECT_NE(read.error().find(c.key), std::string::npos) << c.name << ": " << read.error();
    }
}

}  // namespace
}  // namespace quendle::dictation_state
