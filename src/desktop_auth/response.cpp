/*
 * Turns a finished HTTP answer into the "data" member of a JSON envelope or into a command error.
 * read_response_text checks size, completeness and encoding first, so the JSON parser gets only
 * complete UTF-8 within the cap. The status then picks the path: 2xx must carry "data", and any
 * other status becomes an error that keeps the status and the retry delay.
 */
#include "desktop_auth/response.h"

#include <limits>

#include "common/unicode.h"

namespace quendle::desktop_auth {
namespace {

DesktopAuthCommandError unreadable() {
    return DesktopAuthCommandError::make("invalid_response",
                                         "The desktop service response cannot be read.");
}

// One optional string member of the error payload: absent and null are the
// same; any other type makes the whole envelope unreadable.
bool read_optional_string(const Json& object, const char* key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Filled by read_error_payload; an empty member makes parse_api_response_data fall back to the
// next choice or to its default text.
struct ErrorPayload {
    std::optional<std::string> code;
    std::optional<std::string> category;
    std::optional<std::string> message;
};

// nullopt when the body is no error envelope or carries no payload.
std::optional<ErrorPayload> read_error_payload(const std::string& body) {
    auto parsed = parse_json_strict(body);
    if (!parsed || !parsed.value().is_object()) return std::nullopt;
    auto it = parsed.value().find("error");
    // An "error" member that is not an object counts as no payload, so the caller uses its default
    // code and message.
    if (it == parsed.value().end() || it->is_null() || !it->is_object()) return std::nullopt;
    ErrorPayload payload;
    if (!read_optional_string(*it, "code", payload.code) ||
        !read_optional_string(*it, "category", payload.category) ||
        !read_optional_string(*it, "message", payload.message)) {
        return std::nullopt;
    }
    return payload;
}

}  // namespace

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
    if (value.empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    for (char c : value) {
        // Only plain digits are accepted, so a sign, a space or the date form of Retry-After gives
        // no delay.
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the sum cannot wrap. At 1844674407370955161 a next digit of
        // 5 still fits and gives the largest 64-bit value; a 6 is refused.
        if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

Result<ResponseText, DesktopAuthCommandError> read_response_text(HttpAnswer&& answer) {
    ResponseText text;
    text.status = answer.status;
    if (auto value = answer.header("retry-after"))
        text.retry_after_seconds = parse_retry_after(*value);
    // Too large is decided before the text check: the cut one byte past the cap
    // may split a character, and that must not turn "too large" into "unreadable".
    if (answer.body_read == BodyRead::over_limit || answer.body.size() > kMaxResponseBody) {
        return make_err(DesktopAuthCommandError::make(
            "invalid_response", "The desktop service response is too large."));
    }
    // A body that was cut short is refused even when the part received is valid text.
    if (answer.body_read != BodyRead::complete || !is_valid_utf8(answer.body))
        return make_err(unreadable());
    text.body = std::move(answer.body);
    return text;
}

DesktopAuthCommandError invalid_service_response() {
    return DesktopAuthCommandError::make("invalid_response", kInvalidResponse);
}

Result<Json, DesktopAuthCommandError> parse_api_response_data(HttpAnswer&& answer) {
    auto read = read_response_text(std::move(answer));
    if (!read) return make_err(std::move(read).error());
    ResponseText& text = read.value();
    if (text.status >= 200 && text.status <= 299) {
        auto parsed = parse_json_strict(text.body);
        if (!parsed || !parsed.value().is_object()) return make_err(invalid_service_response());
        auto it = parsed.value().find("data");
        // Only a missing member is refused; a "data" of null is passed on, and its meaning is left
        // to the caller.
        if (it == parsed.value().end()) return make_err(invalid_service_response());
        return Json(std::move(*it));
    }
    // An unreadable body is no separate failure here: a 503 with an HTML page becomes http_error
    // with status 503 and the default message.
    auto payload = read_error_payload(text.body);
    std::string code = "http_error";
    std::string message = "The desktop service request failed.";
    if (payload) {
        if (payload->code) {
            // The code wins over the category. A payload with only the category "busy" gives the
            // code "busy", and its message is still chosen on its own.
            code = *payload->code;
        } else if (payload->category) {
            code = *payload->category;
        }
        if (payload->message) message = *payload->message;
    }
    return make_err(DesktopAuthCommandError::http(std::move(code), std::move(message), text.status,
                                                  text.retry_after_seconds));
}

}  // namespace quendle::desktop_auth
