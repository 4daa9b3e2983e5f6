#pragma once
// URLs as browsers read them (the WHATWG URL standard), not as RFC 3986 does:
// a link that carries a space, "|", "{" or text in another script is still a
// link, passed on with those characters percent-encoded. Two readers: one for
// non-special schemes (our own), one for web addresses (http and https, with
// the standard's host rules); ws, wss, ftp and file are read by neither.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quendle {

struct Url {
    std::string scheme;  // lower case
    std::string username;
    std::string password;
    // Non-special: an opaque host, or an IPv6 address in brackets; absent for
    // "scheme:path". Web: a lower-case ASCII domain, an IPv4 address, or an
    // IPv6 address in brackets; always present.
    std::optional<std::string> host;
    // Absent when none is written, and for a web address when it is the
    // scheme's default (80, 443).
    std::optional<std::uint16_t> port;
    // A path that does not start with "/" after the scheme ("scheme:text") is
    // one opaque text; every other path is a list of segments.
    std::optional<std::string> opaque_path;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The URL serialiser, fragment included.
    std::string href() const;
};
using NonSpecialUrl = Url;

// Parses an absolute URL without a base URL. Fails on text that is no absolute
// URL, on a special scheme, and on a host or port the standard refuses.
// Invalid UTF-8 reads as U+FFFD.
Result<NonSpecialUrl, std::string> parse_non_special_url(std::string_view text);

// Parses an absolute http or https URL without a base URL. Fails on any other
// scheme, a missing host, a host the standard refuses (UTS #46, forbidden code
// points, an invalid IPv4 address) and an invalid port.
Result<Url, std::string> parse_web_url(std::string_view text);

// The name-value pairs of an application/x-www-form-urlencoded text (a URL's
// query), in order, as browsers read them: "+" is a space, percent escapes are
// decoded, and bytes that are not UTF-8 become U+FFFD. Empty pairs are skipped;
// a pair without "=" has an empty value.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
FormPairs parse_form_urlencoded(std::string_view text);
// The pairs serialised the same way: "name=value" joined by "&", a space as
// "+", and every byte but ASCII letters, digits and "*-._" percent-encoded.
std::string form_urlencode(const FormPairs& pairs);

// A base URL and a path that starts with "/": every trailing "/" of the base
// is dropped first, so a base written with or without one gives the same URL.
std::string join_url(std::string_view base, std::string_view path);

// One path segment made from outside text (an id a service or a vendor chose):
// every byte but ASCII letters, digits and "-._~" percent-encoded, and a
// segment that is "." or ".." encoded whole. libcurl folds dot segments and
// reads "?" and "#" as the end of the path, so an id left as it came could
// send the request, with its bearer token, to another endpoint.
std::string encode_path_segment(std::string_view text);

}  // namespace quendle
