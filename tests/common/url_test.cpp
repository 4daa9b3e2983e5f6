/*
 * Checks URL handling for an application scheme and for the web, and the form encoding used in
 * queries. Both URL parsers run through one helper that compares the serialised href or expects a
 * refusal, and each refuses the other's schemes. Their rules differ where browsers treat special
 * schemes apart: hosts, default ports, backslashes and some escapes.
 */
#include "common/url.h"

#include <gtest/gtest.h>

namespace quendle {
namespace {

struct Case {
    const char* name;
    // A std::string because one row contains a NUL byte, at which a plain C string would end.
    std::string in;
    const char* href;  // null: refused
};

// Each row parses to its href, or is refused.
template <std::size_t N>
void expect_hrefs(Result<Url, std::string> (*parse)(std::string_view), const Case (&cases)[N]) {
    for (const auto& c : cases) {
        auto parsed = parse(c.in);
        if (!c.href) {
            // The message is built only when the check fails, which is when a value exists to
            // print.
            EXPECT_FALSE(parsed) << c.name << ": " << parsed.value().href();
            continue;
        }
        // ASSERT returns from this helper alone, so it must return void; the table's later rows
        // are then skipped.
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
        EXPECT_EQ(parsed.value().href(), c.href) << c.name;
    }
}

TEST(NonSpecialUrl, ParsesAndSerialisesAsBrowsersDo) {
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
    expect_hrefs(parse_non_special_url, cases);
}

TEST(NonSpecialUrl, SplitsItsParts) {
    auto parsed = parse_non_special_url("Quendle://u:p@Host:7/a/b?q#f");
    ASSERT_TRUE(parsed);
    // Refers into parsed, which has to outlive it.
    const NonSpecialUrl& url = parsed.value();
    EXPECT_EQ(url.scheme, "quendle");
    EXPECT_EQ(url.username, "u");
    EXPECT_EQ(url.password, "p");
    EXPECT_EQ(url.host, "Host");
    EXPECT_EQ(url.port, 7);
    EXPECT_FALSE(url.opaque_path);
    EXPECT_EQ(url.path, (std::vector<std::string>{"a", "b"}));
    // Query and fragment are stored without their "?" and "#".
    EXPECT_EQ(url.query, "q");
    EXPECT_EQ(url.fragment, "f");
}

TEST(WebUrl, ParsesAndSerialisesAsBrowsersDo) {
    // A port is dropped just when it is the default of its own scheme: 443 goes for https, 80
    // stays. The host is percent-decoded before the forbidden characters are looked for, so %2F in
    // it is refused like a plain slash.
    const Case cases[] = {
        {"plain", "https://example.com/a", "https://example.com/a"},
        {"scheme and host lower-cased", "HTTPS://ExAmple.COM", "https://example.com/"},
        {"default port dropped", "https://h.example:443/x", "https://h.example/x"},
        {"http default port dropped", "http://h.example:080/", "http://h.example/"},
        {"other port kept", "https://h.example:80/", "https://h.example:80/"},
        {"missing or extra slashes", "https:h.example///p", "https://h.example///p"},
        {"backslashes", "https:\\\\h.example\\a\\..\\b", "https://h.example/b"},
        {"dot segments", "https://h.example/a/./b/%2e%2E/c/..", "https://h.example/a/"},
        {"userinfo", "https://u:p@h.example/", "https://u:p@h.example/"},
        {"empty userinfo dropped", "https://:@h.example/", "https://h.example/"},
        {"percent-encoded host decoded", "https://%65xample.com/", "https://example.com/"},
        {"full-width letters mapped", "https://\uff45xample.com/", "https://example.com/"},
        {"IDN to punycode", "https://b\u00fccher.example/", "https://xn--bcher-kva.example/"},
        {"IPv4 in hex and short forms", "https://0x7f.1/", "https://127.0.0.1/"},
        {"IPv4 as one number", "https://2130706433/", "https://127.0.0.1/"},
        {"IPv4 octal", "https://0177.0.0.01/", "https://127.0.0.1/"},
        {"IPv4 out of range", "https://256.0.0.1/", nullptr},
        {"last label a number but no address", "https://a.b.1x/", "https://a.b.1x/"},
        {"bad IPv4 ending in a number", "https://a.1/", nullptr},
        {"IPv6", "https://[0:0::1]:8443/", "https://[::1]:8443/"},
        {"query keeps quotes, encodes apostrophe", "https://h.example/?a='b c",
         "https://h.example/?a=%27b%20c"},
        {"empty query and fragment kept", "https://h.example/p?#", "https://h.example/p?#"},
        {"no host", "https:///", nullptr},
        {"only a scheme", "https:", nullptr},
        {"port without a host", "https://:443/", nullptr},
        {"forbidden code point", "https://a<b.example/", nullptr},
        {"encoded forbidden code point", "https://a%2Fb.example/", nullptr},
        {"invalid punycode", "https://xn--a.example/", nullptr},
        {"port too large", "https://h.example:65536/", nullptr},
        {"other special scheme", "wss://h.example/", nullptr},
        {"non-special scheme", "quendle://auth/callback", nullptr},
    };
    expect_hrefs(parse_web_url, cases);
}

TEST(FormUrlencoded, ReadsPairsAsBrowsersDo) {
    struct Case {
        const char* name;
        const char* text;
        FormPairs pairs;
    };
    // Plus signs become spaces before escapes are decoded, so "c+%2B%20d" reads as "c + d" and the
    // escaped plus survives. The byte from %FF is not valid UTF-8 and turns into U+FFFD, the bytes
    // EF BF BD.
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
    // A space is written as "+", so a real plus has to become %2B or the way back would read it as
    // a space. The tilde is escaped here, unlike "*", "-", "." and "_".
    EXPECT_EQ(text, "code+Challenge=a%2Bb%2Fc&x=*-._%7E%C3%A9");
    EXPECT_EQ(parse_form_urlencoded(text), pairs);
}

}  // namespace
}  // namespace quendle
