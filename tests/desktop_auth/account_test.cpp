/*
 * Tests how account records and token replies are read from JSON, completed and written back. Text
 * passes through the strict parser and then read_account or read_token_response, which give no
 * value when a required field is missing or has the wrong type. normalize_account then refuses a
 * blank id and fills in an empty local scope id from the profile and account ids.
 */
#include "desktop_auth/account.h"

#include <gtest/gtest.h>

#include "desktop_auth/stored_session.h"

namespace quendle::desktop_auth {
namespace {

const DesktopServerProfile kProfile{"tamselflow", "https://svc.example",
                                    DesktopAuthMode::website_pkce};

// Folds a parse failure and a refused record into the same empty result, so the table does not say
// which of the two steps turned a text down.
std::optional<DesktopAccount> from_text(const char* text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) return std::nullopt;
    return read_account(parsed.value());
}

TEST(AccountRecord, DerivedLocalScopeId) {
    EXPECT_EQ(derived_local_scope_id("tamselflow", "a1"),
              "website-QTmzW0xlLlNF1qBLvXiv2COBykQnxXuppCOVIGeHR8w");
    // The website- prefix takes 8 characters and the rest 43, the length of 32 bytes in unpadded
    // base64, which makes 51.
    EXPECT_EQ(derived_local_scope_id("tamselflow", "a2").size(), 51u);
}

TEST(AccountRecord, Normalisation) {
    struct Case {
        const char* name;
        std::string id;
        std::string scope;
        std::optional<std::string> expected_scope;  // nullopt: refused
    };
    // Only an empty scope is derived; one made of spaces counts as given and is kept. The id is
    // tested for being blank, with the no-break space included, but is not trimmed, so the
    // surrounding spaces of a1 survive.
    const Case cases[] = {
        {"empty scope is derived", "a1", "", "website-QTmzW0xlLlNF1qBLvXiv2COBykQnxXuppCOVIGeHR8w"},
        {"given scope is kept", "a1", "scope-7", "scope-7"},
        {"blank scope is the service's own value", "a1", "  ", "  "},
        {"id of spaces is refused", "   ", "", std::nullopt},
        {"id of other white space is refused", "\xc2\xa0\t", "", std::nullopt},
        {"id with surrounding spaces is kept", " a1 ", "x", "x"},
    };
    for (const auto& c : cases) {
        DesktopAccount account{c.id, c.scope, "e@example.com", std::nullopt, std::nullopt, "t"};
        // The account is changed in place, so the checks below read it and not the result.
        auto done = normalize_account(kProfile, account);
        if (!c.expected_scope) {
            ASSERT_FALSE(done.ok()) << c.name;
            EXPECT_EQ(done.error().code(), "invalid_response") << c.name;
            EXPECT_EQ(done.error().message(), "The desktop account identifier is missing.")
                << c.name;
            continue;
        }
        ASSERT_TRUE(done.ok()) << c.name;
        EXPECT_EQ(account.local_scope_id, *c.expected_scope) << c.name;
        EXPECT_EQ(account.id, c.id) << c.name;
    }
}

TEST(AccountRecord, ReadingAndWriting) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
    };
    // The fields id, email and syncedAt are required. The display name and avatar may be absent or
    // null, whereas localScopeId may be absent but not null.
    const Case cases[] = {
        {"minimal", R"({"id":"a1","email":"e","syncedAt":"t"})", true},
        {"unknown keys ignored", R"({"id":"a1","email":"e","syncedAt":"t","plan":"pro"})", true},
        {"nulls allowed",
         R"({"id":"a1","email":"e","syncedAt":"t","displayName":null,"avatarUrl":null})", true},
        {"missing email", R"({"id":"a1","syncedAt":"t"})", false},
        {"missing syncedAt", R"({"id":"a1","email":"e"})", false},
        {"numeric id", R"({"id":1,"email":"e","syncedAt":"t"})", false},
        {"null scope", R"({"id":"a1","email":"e","syncedAt":"t","localScopeId":null})", false},
        {"repeated key", R"({"id":"a1","id":"a2","email":"e","syncedAt":"t"})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(from_text(c.text).has_value(), c.ok) << c.name;

    auto account =
        from_text(R"({"syncedAt":"t","email":"e","id":"a1","avatarUrl":"https://x/a.png"})");
    // Keys come out in a fixed order whatever the input order was. An absent scope is written as
    // an empty string and an absent display name as null.
    EXPECT_EQ(
        dump_json(account_to_json(*account)),
        R"({"id":"a1","localScopeId":"","email":"e","displayName":null,"avatarUrl":"https://x/a.png","syncedAt":"t"})");
}

TEST(TokenReply, Shape) {
    const char* full =
        R"({"accessToken":"a","refreshToken":"r","expiresInSeconds":60,"refreshExpiresInSeconds":90,)"
        R"("account":{"id":"a1","email":"e","syncedAt":"t"},"deviceId":"d"})";
    auto reply = read_token_response(parse_json_strict(full).value());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->refresh_expires_in_seconds, 90u);

    auto without_refresh_lifetime = parse_json_strict(full).value();
    without_refresh_lifetime.erase("refreshExpiresInSeconds");
    // The refresh lifetime may be left out and then defaults to 2,592,000 seconds, which is 30
    // days of 86,400.
    EXPECT_EQ(read_token_response(without_refresh_lifetime)->refresh_expires_in_seconds,
              2'592'000u);

    for (const char* key :
         {"accessToken", "refreshToken", "expiresInSeconds", "account", "deviceId"}) {
        // Parsed afresh for each key, so exactly one field is missing at a time.
        auto missing = parse_json_strict(full).value();
        missing.erase(key);
        EXPECT_FALSE(read_token_response(missing).has_value()) << key;
    }
    auto negative = parse_json_strict(full).value();
    negative["expiresInSeconds"] = -1;
    EXPECT_FALSE(read_token_response(negative).has_value());
}

}  // namespace
}  // namespace quendle::desktop_auth
