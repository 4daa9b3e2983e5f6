/*
 * Sends a text to the polish endpoint and turns whatever comes back into a polished text or a
 * PolishError. The builder prepares the POST, the authorized sender runs it, and the answer is
 * then sorted by status. Failures to get an answer go through error_of, while a 2xx body still has
 * to pass parse_response.
 */
#include "polish/request.h"

#include "common/json.h"
#include "common/unicode.h"
#include "common/url.h"
#include "desktop_auth/refresh.h"

namespace quendle::polish {
namespace {

// The order decides: an account change is reported as such even if the same error would also
// invalidate the session, and network is what remains.
PolishError error_of(const desktop_auth::DesktopAuthCommandError& error) {
    if (error.code() == "account_changed") return PolishError::account_changed;
    if (desktop_auth::desktop_auth_error_invalidates_session(error))
        return PolishError::unauthorized;
    if (error.code() == "invalid_response") return PolishError::unknown;
    return PolishError::network;
}

}  // namespace

Result<std::string, PolishError> request(const RequestContext& context, std::string_view text,
                                         std::string_view transcription_id, PolishStyle style) {
    return request_with_timeout(context, text, transcription_id, style, kPolishTimeLimit);
}

Result<std::string, PolishError> request_with_timeout(const RequestContext& context,
                                                      std::string_view text,
                                                      std::string_view transcription_id,
                                                      PolishStyle style,
                                                      std::chrono::milliseconds limit) {
    Json body = {{"style", std::string(style.as_str())},
                 {"text", std::string(text)},
                 {"transcription_id", std::string(transcription_id)}};
    auto sent = desktop_auth::send_authorized_request_once(
        context.server_id, context.access_token, context.local_scope_id, context.account_id,
        build_polish_request(join_url(context.base_url, "/v1/text/polish"), dump_json(body),
                             limit));
    // No HTTP answer exists in this case, so the error code is mapped, not a status.
    if (!sent) return make_err(error_of(sent.error()));
    const auto& answer = sent.value();
    if (answer.status >= 200 && answer.status <= 299) return parse_response(answer.body);
    return make_err(PolishError::from_http_status(answer.status));
}

desktop_auth::NativeRequestBuilder build_polish_request(std::string url, std::string body,
                                                        std::chrono::milliseconds limit) {
    // The builder owns its url and body, so it can run after this function has returned. It copies
    // neither out by move, so a further call would build the same request.
    return [url = std::move(url), body = std::move(body),
            limit](HttpClient&) -> Result<HttpRequest, std::string> {
        auto request = json_post_request(url, body);
        request.timeout = limit;
        return request;
    };
}

Result<std::string, PolishError> parse_response(std::string_view body) {
    auto json = parse_json(body);
    if (!json) return make_err(PolishError::unknown);
    auto text = json_string_at(json.value(), {"data", "text"});
    if (!text) return make_err(PolishError::unknown);
    std::string trimmed = trim_unicode_whitespace(*text);
    // Checked after trimming, so a text of spaces alone is refused and outer whitespace does not
    // count towards the limit. A character outside the BMP, such as most emoji, counts as 2 units.
    if (trimmed.empty() || count_utf16_units(trimmed) > kMaxPolishedUnits)
        return make_err(PolishError::unknown);
    return trimmed;
}

}  // namespace quendle::polish
