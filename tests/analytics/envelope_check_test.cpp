/*
 * Runs the envelope validators against tables of accepted and refused input, first for single
 * values and then for whole envelopes. The first three tests pass e-mail addresses, distinct ids,
 * UUIDs and campaign values straight to their checks. The last one starts from a valid onboarding
 * event, applies one change per case and compares the verdict; its identify cases first swap in a
 * second valid property set. A new refusal should differ from a valid base in one point, or it no
 * longer shows which rule caused it.
 */
#include "analytics/profile/envelope_check.h"

#include <gtest/gtest.h>

namespace quendle::analytics::profile {
namespace {

// The two ids differ in one digit, the version at the start of the third group (4d7e against
// 1d7e), so a case that swaps them tests the version alone.
constexpr char kV4[] = "0b5e8f52-3c3f-4d7e-9f0a-4b7b8a2d1c6e";
constexpr char kV1[] = "0b5e8f52-3c3f-1d7e-9f0a-4b7b8a2d1c6e";

TEST(ProfileChecks, ValidEmail) {
    // The length limit counts the whole address in bytes: 252 letters plus the two of "@b" make
    // 254 and pass, 255 fail. Neither a dot in the host nor lower case is required.
    const std::pair<std::string, bool> cases[] = {
        {"a@b", true},
        {"@b", false},
        {"ab", false},
        {std::string(252, 'a') + "@b", true},  // 254 bytes
        {std::string(253, 'a') + "@b", false},
        {"a@b@c", false},
        {"a@", false},
        {"a b@c", false},
        {"a\t@c", false},
        {"a\u00a0b@c", false},  // no-break space
        {"a\x01@c", false},     // a control character
        {"Upper@Example.COM", true},
        {"no-dot@host", true},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(valid_email(text), valid) << text;
}

TEST(ProfileChecks, DistinctIds) {
    // After "anon:" a UUID may stand plain, in braces or behind urn:uuid:, and version 1 passes
    // too. After "tamselflow:" the account part takes 1 to 128 bytes, without a full stop or at
    // sign.
    const std::pair<std::string, bool> cases[] = {
        {std::string("anon:") + kV4, true},
        {std::string("anon:{") + kV1 + "}", true},
        {std::string("anon:urn:uuid:") + kV1, true},
        {"anon:not-a-uuid", false},
        {"tamselflow:", false},
        {"tamselflow:" + std::string(128, 'a'), true},
        {"tamselflow:" + std::string(129, 'a'), false},
        {"tamselflow:a.b", false},
        {"tamselflow:a@b", false},
        {"quendle:a1", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(identity(text), valid) << text;
}

TEST(ProfileChecks, UuidsAndCampaignValues) {
    EXPECT_TRUE(uuid(SortedJson("00000000-0000-0000-0000-000000000000"))) << "the nil UUID";
    EXPECT_TRUE(uuid(SortedJson(kV1)));
    EXPECT_FALSE(uuid(SortedJson(5)));
    // An empty campaign value is valid while null is not; a space is allowed inside the text but
    // not at either end.
    const std::pair<SortedJson, bool> values[] = {
        {"", true},       {"spring sale", true}, {" spring", false},     {"spring ", false},
        {nullptr, false}, {"a/b", false},        {SortedJson(1), false},
    };
    for (const auto& [value, valid] : values) EXPECT_EQ(utm_value(value), valid) << value.dump();
}

// Fills the other checked fields with valid values, so that a verdict depends on the event and
// properties passed in or on the later change.
queue::Envelope envelope(std::string event, SortedJson properties) {
    queue::Envelope e;
    e.uuid = kV4;
    e.distinct_id = "tamselflow:a1";
    e.event = std::move(event);
    e.properties = std::move(properties);
    e.timestamp = "2026-01-02T03:04:05.6Z";
    return e;
}

SortedJson identify_properties() {
    return SortedJson{{"$geoip_disable", true},
                      {"environment", "production"},
                      {"$set", {{"email", "a@b.c"}, {"utm_source", ""}, {"utm_term", ""}}},
                      {"$set_once", {{"initial_utm_source", "news"}}}};
}

SortedJson viewed_properties() {
    return SortedJson{{"step", "role"},
                      {"setup_kind", "initial"},
                      {"schema_version", 1},
                      {"app_version", "0.1.13"},
                      {"platform", "macos"},
                      {"surface", "desktop"},
                      {"environment", "development"},
                      {"server_region", "tamselflow"},
                      {"boot_id", kV4},
                      {"installation_id", kV4},
                      {"is_authenticated", true},
                      {"$geoip_disable", true},
                      {"app_locale", "zh-CN"},
                      {"utm_source", "news"},
                      {"initial_utm_medium", ""}};
}

TEST(ProfileChecks, ValidEnvelope) {
    struct Case {
        const char* name;
        std::function<void(queue::Envelope&)> change;
        bool valid;
    };
    // Replaces event and properties together, because the property rules depend on the event name.
    // The capturing cases call it first and then spoil one member; they hold it by reference, so
    // it has to outlive the table.
    auto identify = [](queue::Envelope& e) {
        e.event = "$identify";
        e.properties = identify_properties();
    };
    const Case cases[] = {
        {"a recorded event", [](queue::Envelope&) {}, true},
        {"identify with e-mail and empty campaign values", identify, true},
        {"identify without environment",
         [&](queue::Envelope& e) {
             identify(e);
             e.properties.erase("environment");
         },
         false},
        {"identify with $geoip_disable false",
         [&](queue::Envelope& e) {
             identify(e);
             e.properties["$geoip_disable"] = false;
         },
         false},
        {"identify with a further member in $set",
         [&](queue::Envelope& e) {
             identify(e);
             e.properties["$set"]["name"] = "x";
         },
         false},
        {"identify aliasing an account id",
         [&](queue::Envelope& e) {
             identify(e);
             // The value has the form of a valid distinct id, but the id to alias may not be an
             // account's.
             e.properties["$anon_distinct_id"] = "tamselflow:a0";
         },
         false},
        {"schema version 2", [](queue::Envelope& e) { e.properties["schema_version"] = 2; }, false},
        {"schema version 1.0", [](queue::Envelope& e) { e.properties["schema_version"] = 1.0; },
         false},
        {"installation id of version 1",
         [](queue::Envelope& e) { e.properties["installation_id"] = kV1; }, true},
        {"app version too long",
         [](queue::Envelope& e) { e.properties["app_version"] = std::string(65, '1'); }, false},
        {"a property the event does not list",
         [](queue::Envelope& e) { e.properties["mode"] = "dictation"; }, false},
        {"a required property missing", [](queue::Envelope& e) { e.properties.erase("step"); },
         false},
        {"without any common property",
         [](queue::Envelope& e) {
             // Keeps just the two properties that belong to the event itself. The common ones,
             // $geoip_disable included, may be missing as a group here, whereas identify fails
             // without environment.
             e.properties = SortedJson{{"step", "role"}, {"setup_kind", "initial"}};
         },
         true},
        {"an event the contract does not know", [](queue::Envelope& e) { e.event = "clicked"; },
         false},
        {"empty timestamp", [](queue::Envelope& e) { e.timestamp.clear(); }, false},
        {"timestamp without offset",
         [](queue::Envelope& e) { e.timestamp = "2026-01-02T03:04:05"; }, false},
        {"uuid not a UUID", [](queue::Envelope& e) { e.uuid = "x"; }, false},
        {"distinct id of another namespace",
         [](queue::Envelope& e) { e.distinct_id = "quendle:a1"; }, false},
        {"properties an array", [](queue::Envelope& e) { e.properties = SortedJson::array(); },
         false},
    };
    for (const auto& c : cases) {
        queue::Envelope e = envelope("onboarding_step_viewed", viewed_properties());
        c.change(e);
        EXPECT_EQ(valid_envelope(e), c.valid) << c.name;
    }
}

}  // namespace
}  // namespace quendle::analytics::profile
