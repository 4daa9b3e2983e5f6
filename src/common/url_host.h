#pragma once
// Hosts of web (http and https) URLs as browsers read them: percent-decoded,
// mapped to ASCII by UTS #46 (ICU), checked for forbidden code points, and
// read as an IPv4 address when the last label is a number. Private to the URL
// reader (common/url.cpp).

#include <string>
#include <string_view>

#include "common/result.h"

namespace quendle::detail {

// Decodes every valid %XX escape (and, for form-encoded text, "+" as a space);
// anything else stays as it is. The result may not be UTF-8.
std::string percent_decode(std::string_view in, bool plus_as_space = false);

// `utf8` is the host text as written (no brackets: IPv6 is the caller's).
Result<std::string, std::string> parse_domain_host(std::string_view utf8);

}  // namespace quendle::detail
