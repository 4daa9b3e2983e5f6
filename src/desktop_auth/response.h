#pragma once
// Reading the maker's service answers: the body under its cap, Retry-After,
// and the {"data": ...} / {"error": {...}} envelopes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/http_client.h"
#include "common/json.h"
#include "common/result.h"
#include "desktop_auth/error.h"

namespace quendle::desktop_auth {

struct ResponseText {
    std::uint16_t status = 0;
    std::optional<std::uint64_t> retry_after_seconds;
    std::string body;
};

// Whole seconds when the value is plain decimal digits that fit 64 bits; an
// HTTP date, a sign, a fraction or anything else is absent, never an error.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// Status, Retry-After (read for every status) and the body as UTF-8 text of at
// most 1,048,576 bytes; else invalid_response "... cannot be read." or "... is
// too large.".
Result<ResponseText, DesktopAuthCommandError> read_response_text(HttpAnswer&& answer);

// invalid_response "The desktop service returned an invalid response."
DesktopAuthCommandError invalid_service_response();

// The "data" member of a 2xx answer, or the error a non-2xx answer carries.
Result<Json, DesktopAuthCommandError> parse_api_response_data(HttpAnswer&& answer);

// Reads a payload of one type out of "data"; nullopt when it has the wrong shape.
template <class T>
using PayloadReader = std::function<std::optional<T>(const Json& data)>;

template <class T>
Result<T, DesktopAuthCommandError> parse_api_response(HttpAnswer&& answer,
                                                      const PayloadReader<T>& read) {
    auto data = parse_api_response_data(std::move(answer));
    if (!data) return make_err(std::move(data).error());
    auto payload = read(data.value());
    if (!payload) return make_err(invalid_service_response());
    return std::move(*payload);
}

}  // namespace quendle::desktop_auth
