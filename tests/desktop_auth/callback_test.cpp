/*
 * Checks how a sign-in callback URL is split and validated: first its address form, then the set
 * of query keys and their sizes, then the code and the state. A large table pins each rule to one
 * accepted or rejected URL and to the exact message. Two further tests cover form decoding and the
 * loopback address, which is accepted only for a port passed in by the caller.
 */
#include "desktop_auth/callback.h"

#include <gtest/gtest.h>

namespace quendle::desktop_auth {
namespace {

// Shortest accepted lengths: 16 bytes for the code and 24 for the state. One byte less appears
// among the rejected cases. kQuery is built from both, so it must stay below them.
const std::string kCode(16, 'c');
const std::string kState(24, 's');
const std::string kQuery = "?code=" + kCode + "&state=" + kState;

// Builds values whose raw and decoded sizes differ: "%41" repeated 100 times is 300 bytes in the
// URL but 100 bytes once decoded.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

constexpr char kInvalidUrl[] = "The desktop callback URL is invalid.";
constexpr char kUnexpected[] = "The desktop callback contains unexpected parameters.";
constexpr char kBadCode[] = "The desktop authorization code is invalid.";
constexpr char kBadState[] = "The desktop authorization state is invalid.";

TEST(SignInCallback, AcceptedAndRejectedForms) {
    struct Case {
        const char* name;
        std::string url;
        const char* error;  // null: accepted
    };
    // Each rejected URL breaks one rule, so its message shows which check caught it. Campaign
    // values may have up to 100 bytes after decoding: 99 letters plus "%C3%A9" are 100 characters
    // but 101 bytes and are refused. A repeated key is refused even when both values are equal.
    // The URL with no query lacks both code and state and reports the code, so the code is checked
    // first. An empty fragment, a bare "#", still counts as a fragment.
    const Case cases[] = {
        {"code and state", "quendle://auth/callback" + kQuery, nullptr},
        {"scheme in capitals", "QUENDLE://auth/callback" + kQuery, nullptr},
        {"campaign pairs", "quendle://auth/callback" + kQuery + "&utm_source=x&first_utm_source=y",
         nullptr},
        {"all ten campaign keys",
         "quendle://auth/callback" + kQuery +
             "&utm_source=a&utm_medium=b&utm_campaign=c&utm_content=d&utm_term=e"
             "&first_utm_source=a&first_utm_medium=b&first_utm_campaign=c"
             "&first_utm_content=d&first_utm_term=e",
         nullptr},
        {"100-byte campaign value",
         "quendle://auth/callback" + kQuery + "&utm_source=" + std::string(100, 'v'), nullptr},
        {"code 16 and 512 bytes",
         "quendle://auth/callback?code=" + std::string(512, 'c') + "&state=" + kState, nullptr},
        {"state 24 and 191 bytes",
         "quendle://auth/callback?code=" + kCode + "&state=" + std::string(191, 's'), nullptr},
        {"a port", "quendle://auth:8080/callback" + kQuery, kInvalidUrl},
        {"another host", "quendle://login/callback" + kQuery, kInvalidUrl},
        {"host in capitals", "quendle://AUTH/callback" + kQuery, kInvalidUrl},
        {"another path", "quendle://auth/done" + kQuery, kInvalidUrl},
        {"trailing slash", "quendle://auth/callback/" + kQuery, kInvalidUrl},
        {"a fragment", "quendle://auth/callback" + kQuery + "#x", kInvalidUrl},
        {"an empty fragment", "quendle://auth/callback" + kQuery + "#", kInvalidUrl},
        {"a user name", "quendle://me@auth/callback" + kQuery, kInvalidUrl},
        {"a password", "quendle://:pw@auth/callback" + kQuery, kInvalidUrl},
        {"loopback without port", "http://127.0.0.1/callback" + kQuery, kInvalidUrl},
        {"loopback with port", "http://127.0.0.1:49152/callback" + kQuery, kInvalidUrl},
        {"another scheme", "tamsel://auth/callback" + kQuery, kInvalidUrl},
        {"not a URL", "auth/callback" + kQuery, kInvalidUrl},
        {"repeated utm_source", "quendle://auth/callback" + kQuery + "&utm_source=a&utm_source=b",
         kUnexpected},
        {"repeated code", "quendle://auth/callback" + kQuery + "&code=" + kCode, kUnexpected},
        {"repeated state", "quendle://auth/callback" + kQuery + "&state=" + kState, kUnexpected},
        {"unknown key", "quendle://auth/callback" + kQuery + "&next=/home", kUnexpected},
        {"first_ of an unknown key", "quendle://auth/callback" + kQuery + "&first_ref=x",
         kUnexpected},
        {"101-byte campaign value",
         "quendle://auth/callback" + kQuery + "&utm_term=" + std::string(101, 'v'), kUnexpected},
        {"an escaped value of 100 decoded bytes",
         "quendle://auth/callback" + kQuery + "&utm_term=" + repeated("%41", 100), nullptr},
        {"99 bytes and a 2-byte character",
         "quendle://auth/callback" + kQuery + "&utm_term=" + std::string(99, 'v') + "%C3%A9",
         kUnexpected},
        {"code of 15 bytes",
         "quendle://auth/callback?code=" + std::string(15, 'c') + "&state=" + kState, kBadCode},
        {"code of 513 bytes",
         "quendle://auth/callback?code=" + std::string(513, 'c') + "&state=" + kState, kBadCode},
        {"no code", "quendle://auth/callback?state=" + kState, kBadCode},
        {"no query", "quendle://auth/callback", kBadCode},
        {"state of 23 bytes",
         "quendle://auth/callback?code=" + kCode + "&state=" + std::string(23, 's'), kBadState},
        {"state of 192 bytes",
         "quendle://auth/callback?code=" + kCode + "&state=" + std::string(192, 's'), kBadState},
        {"no state", "quendle://auth/callback?code=" + kCode, kBadState},
    };
    for (const auto& c : cases) {
        auto parsed = parse_callback_url(c.url);
        if (!c.error) {
            ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().message();
            // The redirect address comes back in lower case and without the query, also for the
            // case whose scheme is written in capitals.
            EXPECT_EQ(parsed.value().redirect_uri, "quendle://auth/callback") << c.name;
            continue;
        }
        ASSERT_FALSE(parsed.ok()) << c.name;
        EXPECT_EQ(parsed.error().code(), "invalid_callback") << c.name;
        EXPECT_EQ(parsed.error().message(), c.error) << c.name;
        // These errors arise locally, with no HTTP answer behind them, so they carry no status.
        EXPECT_FALSE(parsed.error().status().has_value()) << c.name;
    }
}

TEST(SignInCallback, PairsAreFormDecodedBeforeTheyAreChecked) {
    // The code is 14 letters, then "%2B" for a plus sign, then a bare "+" for a space. That makes
    // 18 bytes in the URL and exactly the minimum of 16 after decoding.
    auto parsed = parse_callback_url("quendle://auth/callback?code=" + std::string(14, 'c') +
                                     "%2B+&state=" + kState + "&utm_source=a+b%20c%FF");
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed.value().code, std::string(14, 'c') + "+ ");
    EXPECT_EQ(parsed.value().state, kState);
    // The query list keeps the pairs in URL order, with code and state included, so the campaign
    // pair is at index 2.
    ASSERT_EQ(parsed.value().query.size(), 3u);
    // %FF is not valid UTF-8 and becomes the replacement character U+FFFD, whose bytes are EF BF
    // BD, rather than making the whole callback fail.
    EXPECT_EQ(parsed.value().query[2].second, "a b c\xEF\xBF\xBD");
}

TEST(SignInCallback, LoopbackFormOnlyForTheActiveListener) {
    EXPECT_FALSE(auth_loopback::active_port().has_value()) << "no listener ever runs";
    // Appends the same valid query each time, so scheme, host and port alone decide the result.
    // The port is passed in directly, because parse_callback_url refuses the loopback form in the
    // table above while no listener is active.
    auto at = [](std::string url, std::optional<std::uint16_t> port) {
        return parse_callback_url_for_port(url + kQuery, port);
    };
    auto accepted = at("http://127.0.0.1:49152/callback", 49152);
    ASSERT_TRUE(accepted.ok());
    // The port stays in the redirect address, unlike the fixed form of the custom scheme.
    EXPECT_EQ(accepted.value().redirect_uri, "http://127.0.0.1:49152/callback");
    // From here on each address differs from the accepted one in a single part. "localhost" is
    // refused although it usually names the same machine: the host is compared as text, not
    // resolved.
    EXPECT_FALSE(at("http://127.0.0.1:49153/callback", 49152).ok()) << "another port";
    EXPECT_FALSE(at("http://127.0.0.1/callback", 49152).ok()) << "no port";
    EXPECT_FALSE(at("http://localhost:49152/callback", 49152).ok()) << "another host";
    EXPECT_FALSE(at("https://127.0.0.1:49152/callback", 49152).ok()) << "https";
}

}  // namespace
}  // namespace quendle::desktop_auth
