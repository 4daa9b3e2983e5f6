#pragma once
// What a user's browser does with the maker's sign-in page, without a test
// framework: the tests and the development service both play the browser.

#include <optional>
#include <string>

#include "common/http_client.h"

namespace quendle::testing {

// The decoded value of a URL's first query pair of that name; empty when none.
std::string query_value(const std::string& url, const std::string& name);

// Asks for the page at `url` through a client with `options` and returns where
// the answer sends the browser (its Location), or nothing when it sends it
// nowhere (no answer, or no redirect).
std::optional<std::string> follow_sign_in_page(const HttpClientOptions& options,
                                               const std::string& url);

}  // namespace quendle::testing
