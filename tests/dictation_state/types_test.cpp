/*
 * Checks the values that make up a dictation snapshot and the exact JSON text they turn into. Two
 * golden tests compare a whole snapshot's output, once with its optional fields empty and once
 * with them filled. The Coded and Delivery tests cover reading as well as writing, including input
 * that must be refused. The last two are truth tables for which phases end a session and when a
 * captured owner still counts as current.
 */
#include "dictation_state/types.h"

#include <gtest/gtest.h>

#include "dictation_state/snapshot.h"

namespace quendle::dictation_state {
namespace {

// Comparing the dumped text also fixes the key order and the defaults that create leaves: version
// 1, seq 0, source "native" and polishStatus "not_requested". Optional fields must appear as null,
// so leaving a key out fails the test.
TEST(DictationSnapshot, EmptySnapshotWritesEveryKeyAsNull) {
    DictationSnapshot s = DictationSnapshot::create(9, "assistant", Phase::preparing);
    s.auth_epoch = "4";
    EXPECT_EQ(
        dump_json(s.to_json()),
        R"({"version":1,"seq":0,"sessionId":9,"source":"native","mode":"assistant","phase":"preparing",)"
        R"("localScopeId":null,"authEpoch":"4","startedAtMs":null,"limitMs":null,"deviceName":null,)"
        R"("resultId":null,"transcript":null,"output":null,"polishedText":null,)"
        R"("polishStatus":"not_requested","polishStyle":null,"polishErrorCode":null,"delivery":null,)"
        R"("error":null,"notice":null})");
}

TEST(DictationSnapshot, FullSnapshotGolden) {
    DictationSnapshot s = DictationSnapshot::create(12, "translation", Phase::result);
    s.seq = 41;
    s.local_scope_id = "scope-1";
    // This is 2^64 - 1, the largest unsigned 64-bit value. The epoch travels as a JSON string, so
    // a reader that holds numbers as doubles, as JavaScript does, cannot round it.
    s.auth_epoch = "18446744073709551615";
    s.started_at_ms = 1700000000000;
    s.limit_ms = 300000;
    s.device_name = "USB Mic";
    s.result_id = "r-1";
    s.transcript = "hallo";
    s.output = "hello";
    s.polished_text = "Hello.";
    s.polish_status = polish::PolishStatus::fallback;
    s.polish_style = polish::PolishStyle::formal;
    s.polish_error_code = "server";
    s.delivery = Delivery::unconfirmed;
    // The error has a parameter and the notice has none, so the expected text shows both forms: a
    // "params" object, and no "params" key at all.
    s.error = Coded("server").with("reason", "busy");
    s.notice = Coded("insertion_unconfirmed");
    EXPECT_EQ(
        dump_json(s.to_json()),
        R"({"version":1,"seq":41,"sessionId":12,"source":"native","mode":"translation","phase":"result",)"
        R"("localScopeId":"scope-1","authEpoch":"18446744073709551615","startedAtMs":1700000000000,)"
        R"("limitMs":300000,"deviceName":"USB Mic","resultId":"r-1","transcript":"hallo","output":"hello",)"
        R"("polishedText":"Hello.","polishStatus":"fallback","polishStyle":"formal",)"
        R"("polishErrorCode":"server","delivery":"unconfirmed",)"
        R"("error":{"code":"server","params":{"reason":"busy"}},"notice":{"code":"insertion_unconfirmed"}})");
}

TEST(Coded, WritesSortedParamsAndRoundTrips) {
    struct Case {
        const char* name;
        Coded coded;
        const char* json;
    };
    // The third row adds "z" before "a" and expects "a" first, so the output does not depend on
    // the order of the with calls. In the fourth, the second value for "k" replaces the first.
    const Case cases[] = {
        {"no params", Coded("server"), R"({"code":"server"})"},
        {"one param", Coded("server").with("reason", "busy"),
         R"({"code":"server","params":{"reason":"busy"}})"},
        {"params sorted by key", Coded("x").with("z", "1").with("a", "2"),
         R"({"code":"x","params":{"a":"2","z":"1"}})"},
        {"a later value replaces", Coded("x").with("k", "old").with("k", "new"),
         R"({"code":"x","params":{"k":"new"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dump_json(c.coded.to_json()), c.json) << c.name;
        auto back = Coded::from_json(c.coded.to_json());
        ASSERT_TRUE(back.ok()) << c.name;
        EXPECT_EQ(back.value(), c.coded) << c.name;
    }
}

TEST(Coded, Reading) {
    struct Case {
        const char* name;
        const char* json;
        std::optional<Coded> expected;
    };
    // The texts must all be valid JSON, because the loop takes the parsed value without checking;
    // what is tested is the step from JSON to Coded. Unknown keys pass, while a missing or wrongly
    // typed code or parameter refuses the whole value.
    const Case cases[] = {
        {"unknown keys ignored", R"({"code":"x","extra":1})", Coded("x")},
        {"params read", R"({"params":{"b":"2"},"code":"y"})", Coded("y").with("b", "2")},
        {"code missing", R"({"params":{}})", std::nullopt},
        {"code not a string", R"({"code":1})", std::nullopt},
        {"param not a string", R"({"code":"x","params":{"k":1}})", std::nullopt},
        {"not an object", R"("x")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = Coded::from_json(parse_json(c.json).value());
        // A failed read becomes an empty optional, so rows that expect a refusal and rows that
        // expect a value share one comparison.
        EXPECT_EQ(read.ok() ? std::optional<Coded>(read.value()) : std::nullopt, c.expected)
            << c.name;
    }
}

TEST(Delivery, ReadsExactlyTheFiveNames) {
    for (const char* name :
         {"inserted", "not_inserted", "unconfirmed", "not_applicable", "unknown"}) {
        auto read = Delivery::from_json(Json(name));
        ASSERT_TRUE(read.ok()) << name;
        EXPECT_EQ(read.value().as_str(), name);
    }
    // Names match by case: "Inserted" is refused although "inserted" is valid.
    auto wrong = Delivery::from_json(Json("Inserted"));
    ASSERT_FALSE(wrong.ok());
    EXPECT_NE(wrong.error().find("unknown variant"), std::string::npos) << wrong.error();
}

TEST(Phase, TerminalPhases) {
    // Idle counts as terminal along with the three outcomes result, error and canceled.
    const std::pair<Phase, bool> cases[] = {
        {Phase::idle, true},          {Phase::preparing, false}, {Phase::recording, false},
        {Phase::transcribing, false}, {Phase::thinking, false},  {Phase::result, true},
        {Phase::error, true},         {Phase::canceled, true},
    };
    for (const auto& [phase, terminal] : cases)
        EXPECT_EQ(phase.is_terminal(), terminal) << phase.as_str();
}

TEST(CapturedOwner, IsCurrent) {
    const CapturedOwner owner{"scope-a", "quendle", 3};
    struct Case {
        const char* name;
        std::optional<std::string> scope;
        const char* server_id;
        std::uint64_t epoch;
        bool current;
    };
    // Each refused row differs from the owner in one field, so each comparison is proved by
    // itself. An absent scope matches no owner, and epoch 4 against a captured 3 shows that a
    // newer epoch ends ownership too.
    const Case cases[] = {
        {"everything matches", "scope-a", "quendle", 3, true},
        {"gate holds no scope", std::nullopt, "quendle", 3, false},
        {"another scope", "scope-b", "quendle", 3, false},
        {"another server", "scope-a", "tamselflow", 3, false},
        {"newer epoch", "scope-a", "quendle", 4, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(owner.is_current(c.scope, c.server_id, c.epoch), c.current) << c.name;
}

}  // namespace
}  // namespace quendle::dictation_state
