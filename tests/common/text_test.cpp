/*
 * Exercises small helpers that share no data: Unicode trimming, counting and excerpts, base64,
 * UUID, hash and random-byte functions, and thread names. Most checks compare a result with a
 * fixed text, many of them chosen where bytes and characters differ in number. The random source
 * is made to fail just inside one block, and one test starts a real thread and waits for it.
 */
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
    // Two and three bytes in UTF-8, so a byte count would give 5.
    EXPECT_EQ(count_scalar_values("\u00e9\u4e2d"), 2u);
    EXPECT_EQ(count_scalar_values("\U0001F600"), 1u);
    // U+1F600 lies above U+FFFF and takes a surrogate pair, two units, and the letter adds one.
    EXPECT_EQ(count_utf16_units("\U0001F600a"), 3u);
    EXPECT_TRUE(is_valid_utf8("\u4e2d"));
    // 0xC3 opens a two-byte sequence whose second byte is absent.
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_EQ(to_lower_unicode("\u00c9COLE"), "\u00e9cole");
}

TEST(Unicode, ExcerptKeepsWholeCharactersUpToTheLimit) {
    struct Case {
        const char* name;
        std::string in;
        std::size_t limit;
        std::string out;
    };
    // The limit counts characters of the source, and the ellipsis comes on top: "abcd" with limit
    // 3 gives four characters. A text of exactly the limit gets no ellipsis.
    const Case cases[] = {
        {"short text as it is", "abc", 3, "abc"},
        {"cut with an ellipsis", "abcd", 3, "abc\u2026"},
        {"characters, not bytes", "\u00e9\u4e2d\U0001F600x", 3, "\u00e9\u4e2d\U0001F600\u2026"},
        {"invalid UTF-8 replaced", "a\xff", 5, "a\ufffd"},
        {"empty", "", 200, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(excerpt(c.in, c.limit), c.out) << c.name;
}

TEST(Encoding, Base64UrlRoundTripsAndRefusesNonCanonicalText) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The bytes FB FF split into the six-bit values 62, 63 and 60, which are "-", "_" and "8" in
    // this alphabet. No padding is written.
    const Case cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64url_encode(c.bytes), c.text);
        EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
    }
    // "Zh" would also yield "f" if its four unused low bits were ignored; they must be zero, which
    // leaves "Zg" as the one accepted spelling. "Z" alone carries six bits, too few for a byte.
    for (const char* bad : {"Zg==", "Z", "Zh", "a+b/", "Zm9v!"})
        EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
    EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST(Encoding, UuidV4Form) {
    const std::string id = uuid_v4();
    EXPECT_TRUE(is_uuid(id));
    // Index 14 is the version digit. Index 19 holds the variant, whose top bits 10 leave 8, 9, a
    // or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_NE(id, uuid_v4());
    EXPECT_FALSE(is_uuid("not-a-uuid"));
    EXPECT_EQ(hex_encode(sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Encoding, ParsesEveryUuidTextForm) {
    const std::optional<std::string> canonical = "0f3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> uuid;
    };
    const Case cases[] = {
        {"hyphenated", "0f3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10", canonical},
        {"hyphenated, upper case", "0F3E1F7C-3A59-4BB6-8D2B-8F0E0F7A2F10", canonical},
        {"32 digits", "0f3e1f7c3a594bb68d2b8f0e0f7a2f10", canonical},
        {"32 digits, mixed case", "0F3e1f7c3A594bb68d2b8f0E0f7a2F10", canonical},
        {"braced", "{0f3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10}", canonical},
        {"urn", "urn:uuid:0f3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10", canonical},
        {"urn prefix in upper case", "URN:UUID:0F3E1F7C-3A59-4BB6-8D2B-8F0E0F7A2F10", canonical},
        {"nil", "00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
        {"empty", "", std::nullopt},
        {"31 digits", "0f3e1f7c3a594bb68d2b8f0e0f7a2f1", std::nullopt},
        {"33 digits", "0f3e1f7c3a594bb68d2b8f0e0f7a2f100", std::nullopt},
        {"hyphen out of place", "0f3e1f7c3-a59-4bb6-8d2b-8f0e0f7a2f10", std::nullopt},
        {"not hexadecimal", "0g3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10", std::nullopt},
        {"braced 32 digits", "{0f3e1f7c3a594bb68d2b8f0e0f7a2f10}", std::nullopt},
        {"one brace", "{0f3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10", std::nullopt},
        {"urn of 32 digits", "urn:uuid:0f3e1f7c3a594bb68d2b8f0e0f7a2f10", std::nullopt},
        {"urn and braces", "urn:uuid:{0f3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10}", std::nullopt},
        {"surrounding blanks", " 0f3e1f7c-3a59-4bb6-8d2b-8f0e0f7a2f10 ", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_uuid(c.text), c.uuid) << c.name;
        // is_uuid is narrower than parse_uuid: it takes the 36-character hyphenated form and
        // refuses the bare, braced and urn forms that parse_uuid turns into it.
        EXPECT_EQ(is_uuid(c.text), c.uuid.has_value() && c.text.size() == 36) << c.name;
    }
}

TEST(Encoding, AFailingRandomSourceGivesNothing) {
    EXPECT_EQ(try_secure_random_bytes(16)->size(), 16u);
    {
        // The block ends its lifetime, so the request for 12 bytes afterwards shows that the
        // source works again.
        ScopedFailingRandomSource failing;
        EXPECT_EQ(try_secure_random_bytes(16), std::nullopt);
    }
    EXPECT_EQ(try_secure_random_bytes(12)->size(), 12u);
}

TEST(Threads, OsNameIsCutToFifteenBytesWithoutSplittingCharacters) {
    EXPECT_EQ(os_thread_name("quendle-fn-listener"), "quendle-fn-list");
    EXPECT_EQ(os_thread_name("short"), "short");
    // 14 letters and a two-byte character make 16 bytes. A cut at 15 would leave half of it, so
    // the whole character goes.
    EXPECT_EQ(os_thread_name("abcdefghijklmn\u00e9"), "abcdefghijklmn");
    std::string seen;
    // Guards seen, a plain string: the thread writes it before setting done, and the test reads it
    // after seeing done true.
    std::atomic<bool> done{false};
    ASSERT_TRUE(spawn_named_thread("quendle-native-recording-limit", [&] {
                    seen = current_thread_name();
                    done = true;
                }).ok());
    while (!done) std::this_thread::yield();
    // The full 30-byte name comes back, not the form cut for the system.
    EXPECT_EQ(seen, "quendle-native-recording-limit");
}

}  // namespace
}  // namespace quendle
