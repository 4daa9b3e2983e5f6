#include <gtest/gtest.h>

#include "common/encoding.h"
#include "common/threads.h"
#include "common/unicode.h"

namespace quendle {
namespace {

TEST(Unicode, TrimsWhiteSpacePropertyOnly) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"ascii spaces", "  a b \t\n", "a b"},
        {"no-break and ideographic space", "\u00a0\u3000text\u2003", "text"},
        {"line and paragraph separators", "\u2028x\u2029", "x"},
        {"zero width space is not White_Space", "\u200bx", "\u200bx"},
        {"only spaces", " \u3000 ", ""},
        {"empty", "", ""},
        {"inner spaces kept", "a\u3000b", "a\u3000b"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.name;
}

TEST(Unicode, CountsScalarValuesAndUtf16Units) {
    EXPECT_EQ(count_scalar_values("abc"), 3u);
    EXPECT_EQ(count_scalar_values("\u00e9\u4e2d"), 2u);
    EXPECT_EQ(count_scalar_values("\U0001F600"), 1u);
    EXPECT_EQ(count_utf16_units("\U0001F600a"), 3u);
    EXPECT_TRUE(is_valid_utf8("\u4e2d"));
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_EQ(to_lower_unicode("\u00c9COLE"), "\u00e9cole");
}

TEST(Encoding, Base64UrlRoundTripsAndRefusesNonCanonicalText) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64url_encode(c.bytes), c.text);
        EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
    }
    for (const char* bad : {"Zg==", "Z", "Zh", "a+b/", "Zm9v!"})
        EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
    EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST(Encoding, UuidV4Form) {
    const std::string id = uuid_v4();
    EXPECT_TRUE(is_uuid(id));
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_NE(id, uuid_v4());
    EXPECT_FALSE(is_uuid("not-a-uuid"));
    EXPECT_EQ(hex_encode(sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Threads, OsNameIsCutToFifteenBytesWithoutSplittingCharacters) {
    EXPECT_EQ(os_thread_name("quendle-fn-listener"), "quendle-fn-list");
    EXPECT_EQ(os_thread_name("short"), "short");
    EXPECT_EQ(os_thread_name("abcdefghijklmn\u00e9"), "abcdefghijklmn");
    std::string seen;
    std::atomic<bool> done{false};
    ASSERT_TRUE(spawn_named_thread("quendle-native-recording-limit", [&] {
                    seen = current_thread_name();
                    done = true;
                }).ok());
    while (!done) std::this_thread::yield();
    EXPECT_EQ(seen, "quendle-native-recording-limit");
}

}  // namespace
}  // namespace quendle
