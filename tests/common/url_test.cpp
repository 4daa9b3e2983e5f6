#include "common/url.h"

#include <gtest/gtest.h>

namespace quendle {
namespace {

TEST(NonSpecialUrl, ParsesAndSerialisesAsBrowsersDo) {
    struct Case {
        const char* name;
        std::string in;
        const char* href;  // null: refused
    };
    const Case cases[] = {
        {"scheme lower-cased, host case kept", "QuEnDlE://Auth/P", "quendle://Auth/P"},
        {"empty host", "quendle:///p", "quendle:///p"},
        {"authority only", "quendle://", "quendle://"},
        {"userinfo encoded, second colon in the password", "quendle://us er:pa:ss@h/",
         "quendle://us%20er:pa%3Ass@h/"},
        {"the last @ ends the userinfo", "quendle://a@b@h", "quendle://a%40b@h"},
        {"empty userinfo dropped", "quendle://@h", "quendle://h"},
        {"userinfo without a host", "quendle://user@/x", nullptr},
        {"port normalised", "quendle://h:0080/x", "quendle://h:80/x"},
        {"empty port dropped", "quendle://h:/x", "quendle://h/x"},
        {"port too large", "quendle://h:65536", nullptr},
        {"port not a number", "quendle://h:8a", nullptr},
        {"port without a host", "quendle://:80", nullptr},
        {"IPv6 compressed", "quendle://[0:0:0:0:0:0:0:1]/", "quendle://[::1]/"},
        {"IPv6 first longest zero run", "quendle://[2001:DB8:0:0:1:0:0:1]",
         "quendle://[2001:db8::1:0:0:1]"},
        {"IPv6 with IPv4 tail", "quendle://[::ffff:192.168.0.1]", "quendle://[::ffff:c0a8:1]"},
        {"IPv6 unclosed", "quendle://[::1", nullptr},
        {"IPv6 two compressions", "quendle://[1::2::3]", nullptr},
        {"IPv4 tail with a leading zero", "quendle://[::1.2.3.04]", nullptr},
        {"non-ASCII host encoded", "quendle://caf\u00e9", "quendle://caf%C3%A9"},
        {"space in the host", "quendle://a b/", nullptr},
        {"bar in the host", "quendle://a|b", nullptr},
        {"caret in the host", "quendle://a^b", nullptr},
        {"dot segments", "quendle://h/a/./b/../c", "quendle://h/a/c"},
        {"encoded dot segments", "quendle://h/a/%2E%2e/b", "quendle://h/b"},
        {"trailing double dot", "quendle://h/a/..", "quendle://h/"},
        {"path without host", "quendle:/a/b", "quendle:/a/b"},
        {"empty first segment without host", "quendle:/..//a", "quendle:/.//a"},
        {"opaque path keeps spaces and braces", "quendle:Some {Text}|", "quendle:Some {Text}|"},
        {"opaque path space before the query", "quendle:a ?q", "quendle:a%20?q"},
        {"opaque path space before the fragment", "quendle:x #y", "quendle:x%20#y"},
        {"opaque path non-ASCII", "quendle:\u00e9", "quendle:%C3%A9"},
        {"path set", "quendle://h/a b\"<>`{}|^", "quendle://h/a%20b%22%3C%3E%60%7B%7D|^"},
        {"query set", "quendle://h?a b\"<>`{}|'", "quendle://h?a%20b%22%3C%3E`{}|'"},
        {"fragment set", "quendle://h#a b\"<>`{}|#", "quendle://h#a%20b%22%3C%3E%60{}|#"},
        {"percent signs kept as they stand", "quendle://h/%41%zz?%7C", "quendle://h/%41%zz?%7C"},
        {"controls and spaces around stripped, tabs and newlines inside removed",
         "\x01 quendle://h/a\tb\r\nc \x1f", "quendle://h/abc"},
        {"invalid UTF-8 reads as U+FFFD", "quendle://h/\xc3(", "quendle://h/%EF%BF%BD("},
        {"NUL in the path", std::string("quendle://h/a\0b", 15), "quendle://h/a%00b"},
        {"empty", "", nullptr},
        {"relative path", "auth/callback", nullptr},
        {"scheme-relative", "//quendle/x", nullptr},
        {"scheme starting with a digit", "1abc:x", nullptr},
        {"no colon", "quendle", nullptr},
        {"special scheme", "https://example.com/", nullptr},
    };
    for (const auto& c : cases) {
        auto parsed = parse_non_special_url(c.in);
        if (!c.href) {
            EXPECT_FALSE(parsed) << c.name << ": " << parsed.value().href();
            continue;
        }
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
        EXPECT_EQ(parsed.value().href(), c.href) << c.name;
    }
}

TEST(NonSpecialUrl, SplitsItsParts) {
    auto parsed = parse_non_special_url("Quendle://u:p@Host:7/a/b?q#f");
    ASSERT_TRUE(parsed);
    const NonSpecialUrl& url = parsed.value();
    EXPECT_EQ(url.scheme, "quendle");
    EXPECT_EQ(url.username, "u");
    EXPECT_EQ(url.password, "p");
    EXPECT_EQ(url.host, "Host");
    EXPECT_EQ(url.port, 7);
    EXPECT_FALSE(url.opaque_path);
    EXPECT_EQ(url.path, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(url.query, "q");
    EXPECT_EQ(url.fragment, "f");
}

TEST(FormUrlencoded, ReadsPairsAsBrowsersDo) {
    struct Case {
        const char* name;
        const char* text;
        FormPairs pairs;
    };
    const Case cases[] = {
        {"two pairs", "a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"plus is a space, escapes decoded", "a+b=c+%2B%20d", {{"a b", "c + d"}}},
        {"empty pairs skipped", "&&a=1&", {{"a", "1"}}},
        {"no equals sign", "flag&a=", {{"flag", ""}, {"a", ""}}},
        {"only the first equals sign splits", "a=b=c", {{"a", "b=c"}}},
        {"broken escapes kept", "a=%zz%4", {{"a", "%zz%4"}}},
        {"bytes that are not UTF-8", "a=%FFx", {{"a", "\xEF\xBF\xBDx"}}},
        {"UTF-8 escapes", "a=%C3%A9", {{"a", "\xC3\xA9"}}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_form_urlencoded(c.text), c.pairs) << c.name;
}

TEST(FormUrlencoded, WritesWhatItReads) {
    const FormPairs pairs = {{"code Challenge", "a+b/c"}, {"x", "*-._~é"}};
    const std::string text = form_urlencode(pairs);
    EXPECT_EQ(text, "code+Challenge=a%2Bb%2Fc&x=*-._%7E%C3%A9");
    EXPECT_EQ(parse_form_urlencoded(text), pairs);
}

}  // namespace
}  // namespace quendle
