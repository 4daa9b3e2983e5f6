/*
 * Checks the event contract from two sides: sample events are judged by validate_event, and the
 * embedded schema is checked for the shape those judgements need. Small builders splice raw JSON
 * into otherwise complete events, so a refusal can be traced to the spliced part. The remaining
 * tests cover how error codes are reduced to known names and how an unparsable contract ends the
 * process.
 */
#include "analytics/contracts.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace quendle::analytics::contracts {
namespace {

// A version 4 UUID, shown by the 4 that opens its third group; the version 1 case below differs
// from it in that digit.
constexpr char kV4[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// An event text with `properties` spliced in.
std::string event(const std::string& name, const std::string& properties) {
    // Both arguments are pasted in without escaping, so `properties` has to be a complete JSON
    // object with its braces.
    return R"({"event":")" + name + R"(","properties":)" + properties + "}";
}

// The argument is a JSON literal, not plain text: a string brings its own quotes, while auth("4")
// produces a number.
std::string auth(const std::string& operation_id) {
    return event("auth_completed", R"({"method":"website","operation_id":)" + operation_id + "}");
}

// Takes the number as text so that spellings such as 3.0 and 5e0 reach the parser exactly as
// written.
std::string duration(const std::string& value) {
    return event("onboarding_step_completed",
                 R"({"step":"role","setup_kind":"initial","duration_ms":)" + value + "}");
}

// `extra` follows the last member directly, so it is either empty or starts with a comma. It can
// also repeat a name that is already present, which the outcome test uses.
std::string polish(const std::string& extra) {
    return event("polish_finished", std::string(R"({"voice_session_id":")") + kV4 +
                                        R"(","execution_path":"native","style":"formal",)"
                                        R"("outcome":"fallback","duration_ms":1,)"
                                        R"("original_character_count":2,)"
                                        R"("polished_character_count":3)" +
                                        extra + "}");
}

// `mode` is a JSON literal as well, so started("1") sends a number where a name is expected.
std::string started(const std::string& mode) {
    return event("voice_session_started", std::string(R"({"voice_session_id":")") + kV4 +
                                              R"(","mode":)" + mode +
                                              R"(,"context":"daily_use","execution_path":"native",)"
                                              R"("trigger":"fn"})");
}

TEST(Contract, ValidateEvent) {
    struct Case {
        const char* name;
        std::string input;
        bool ok;
    };
    // A duration is accepted from 0 to 9007199254740991 and only when written as an integer, so
    // 3.0 and 5e0 fail although their values are whole. A UUID may be in either case, without
    // hyphens, in braces or behind a lower-case "urn:uuid:", but it must be version 4. Null does
    // not count as leaving an optional property out: the same event passes with "unknown" as its
    // failure_stage and fails with null.
    const Case cases[] = {
        {"event without properties", R"({"event":"app_opened","properties":{}})", true},
        {"properties missing", R"({"event":"app_opened"})", false},
        {"third top-level member", R"({"event":"app_opened","properties":{},"x":1})", false},
        {"member name in another case", R"({"Event":"app_opened","properties":{}})", false},
        {"not an object", R"(["app_opened",{}])", false},
        {"event not a string", R"({"event":1,"properties":{}})", false},
        {"unknown event", R"({"event":"App_Opened","properties":{}})", false},
        {"properties an array", R"({"event":"app_opened","properties":[]})", false},
        {"unlisted property with a valid value",
         R"({"event":"app_opened","properties":{"mode":"dictation"}})", false},
        {"optional property as null",
         event("onboarding_deferred", R"({"step":"role","setup_kind":"initial","x":null})"), false},
        {"listed optional property as null",
         event("onboarding_step_failed", std::string(R"({"step":"role","error_code":"network",)") +
                                             R"("operation":"submit","operation_id":")" + kV4 +
                                             R"(","failure_stage":null})"),
         false},
        {"listed optional property present",
         event("onboarding_step_failed", std::string(R"({"step":"role","error_code":"network",)") +
                                             R"("operation":"submit","operation_id":")" + kV4 +
                                             R"(","failure_stage":"unknown"})"),
         true},
        {"required property missing", event("auth_completed", R"({"method":"website"})"), false},
        {"required property with a wrong value", auth(R"("not-a-uuid")"), false},
        {"duration 0", duration("0"), true},
        {"duration 2^53-1", duration("9007199254740991"), true},
        {"duration 2^53", duration("9007199254740992"), false},
        {"duration -1", duration("-1"), false},
        {"duration 1.5", duration("1.5"), false},
        {"duration 3.0", duration("3.0"), false},
        {"duration 5e0", duration("5e0"), false},
        {"duration as a string", duration(R"("3")"), false},
        {"duration true", duration("true"), false},
        {"change rate 10000", polish(R"(,"change_rate_bps":10000)"), true},
        {"change rate 10001", polish(R"(,"change_rate_bps":10001)"), false},
        {"uuid lower case", auth(R"("0f8fad5b-d9cb-469f-a165-70867728950e")"), true},
        {"uuid upper case", auth(R"("0F8FAD5B-D9CB-469F-A165-70867728950E")"), true},
        {"uuid without hyphens", auth(R"("0f8fad5bd9cb469fa16570867728950e")"), true},
        {"uuid in braces", auth(R"("{0f8fad5b-d9cb-469f-a165-70867728950e}")"), true},
        {"uuid behind urn:uuid:", auth(R"("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e")"), true},
        {"urn prefix in capitals", auth(R"("URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e")"),
         false},
        {"uuid of version 1", auth(R"("0f8fad5b-d9cb-169f-a165-70867728950e")"), false},
        {"all-zero uuid", auth(R"("00000000-0000-0000-0000-000000000000")"), false},
        {"misplaced hyphen", auth(R"("0f8fad5bd-9cb-469f-a165-70867728950e")"), false},
        {"uuid with spaces", auth(R"(" 0f8fad5b-d9cb-469f-a165-70867728950e ")"), false},
        {"uuid as a number", auth("4"), false},
        {"enumeration in another case", started(R"("Dictation")"), false},
        {"enumeration value", started(R"("dictation")"), true},
        {"enumeration value as a number", started("1"), false},
    };
    for (const auto& c : cases) {
        // The sample has to parse first, so that a refusal comes from the validator and not from
        // broken JSON.
        auto input = parse_json(c.input);
        ASSERT_TRUE(input.ok()) << c.name;
        EXPECT_EQ(validate_event(input.value()), c.ok) << c.name;
        // The same event is judged again as the sorted JSON type, and both forms must get the same
        // answer.
        EXPECT_EQ(validate_event(SortedJson(input.value())), c.ok) << c.name << " (sorted)";
    }
}

TEST(Contract, OutcomeValuesDifferPerEvent) {
    const std::string finished =
        std::string(R"({"event":"voice_session_finished","properties":{)") +
        R"("voice_session_id":")" + kV4 +
        R"(","mode":"dictation","context":"daily_use",)"
        R"("execution_path":"native","total_latency_ms":5,"outcome":)";
    // The shared text stops right after the outcome's colon, so each use adds the value and closes
    // both objects.
    EXPECT_TRUE(validate_event(parse_json(finished + R"("canceled"}})").value()));
    EXPECT_FALSE(validate_event(parse_json(finished + R"("fallback"}})").value()));
    // The builder already wrote "fallback", which this event accepts, as the change rate 10000
    // case shows. The refusal therefore depends on the later "canceled" taking its place.
    EXPECT_FALSE(
        validate_event(parse_json(polish(R"(,"change_rate_bps":1,"outcome":"canceled")")).value()));
}

TEST(Contract, SafeError) {
    struct Case {
        const char* code;
        const char* expected;
    };
    // Case is folded and hyphens count as underscores, but blanks are not trimmed: "network " is
    // unknown although "Network" is known. A tidy name that is not listed, such as "timeout",
    // becomes "unknown" too.
    const Case cases[] = {
        {"Network", "network"},
        {"FOCUS_DRIFT", "focus_drift"},
        {"no-speech", "no_speech"},
        {"POST-EVENT-PERMISSION-DENIED", "post_event_permission_denied"},
        {"no_input_device", "no_input_device"},
        {"", "unknown"},
        {" network", "unknown"},
        {"network ", "unknown"},
        {"timeout", "unknown"},
        {"\xff", "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_error(c.code), c.expected) << c.code;
}

// The embedded contract is what every event is judged by: a mistyped kind or
// a required name missing from "fields" would silently refuse whole events.
TEST(Contract, EmbeddedContractIsWellFormed) {
    const SortedJson& contract = schema();
    ASSERT_TRUE(contract.is_object());
    // Pins the number of events, so adding or removing one in the contract means changing this
    // line as well.
    EXPECT_EQ(contract.size(), 12u);
    // Holds the first kind seen for each property name, across all events.
    std::map<std::string, SortedJson> kind_of;
    for (auto it = contract.begin(); it != contract.end(); ++it) {
        const SortedJson& event_rule = it.value();
        // Fatal checks, because the loops below index into these members and would have nothing
        // valid to walk.
        ASSERT_TRUE(event_rule.is_object() && event_rule.size() == 2) << it.key();
        ASSERT_TRUE(event_rule["fields"].is_object()) << it.key();
        ASSERT_TRUE(event_rule["required"].is_array()) << it.key();
        for (const auto& name : event_rule["required"]) {
            ASSERT_TRUE(name.is_string()) << it.key();
            EXPECT_TRUE(event_rule["fields"].contains(name.get<std::string>())) << it.key();
        }
        for (auto field = event_rule["fields"].begin(); field != event_rule["fields"].end();
             ++field) {
            // A kind is either a non-empty list of allowed values or one of four named kinds. A
            // misspelled name such as "counts" fails here.
            const SortedJson& kind = field.value();
            const std::set<std::string> kinds = {"uuid", "count", "basis_points", "id"};
            EXPECT_TRUE((kind.is_array() && !kind.empty()) ||
                        (kind.is_string() && kinds.contains(kind.get<std::string>())))
                << it.key() << "." << field.key();
            // The values allowed for an outcome depend on the event, so it is left out of the
            // comparison between events. The skip comes after the kind check, which still applies
            // to it.
            if (field.key() == "outcome") continue;
            // try_emplace inserts only when the name is new. For a name seen before, `known`
            // points at the kind stored first, so a property used by three events is compared with
            // the first of them each time.
            auto [known, fresh] = kind_of.try_emplace(field.key(), kind);
            EXPECT_TRUE(fresh || known->second == kind)
                << field.key() << " differs in " << it.key();
        }
    }
    // at() also demands that some event has an error_code; the number is the length of its list of
    // allowed names.
    EXPECT_EQ(kind_of.at("error_code").size(), 29u);
}

// The statement runs in a child process, so the abort does not take the test run with it. The text
// breaks off after the colon, and the child's error output must contain the given message.
TEST(ContractDeathTest, UnparsableContractStopsTheProcess) {
    EXPECT_DEATH(detail::parse_contract("{\"app_opened\":"), "checked event schema");
}

}  // namespace
}  // namespace quendle::analytics::contracts
