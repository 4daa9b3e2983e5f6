/*
 * Fetches the sign-in page and hands back the redirect target, from which single query values such
 * as the code can then be read.
 */
#include "support/sign_in_browser.h"

#include "common/url.h"

namespace quendle::testing {

std::string query_value(const std::string& url, const std::string& name) {
    const auto question = url.find('?');
    if (question == std::string::npos) return "";
    // Pairs are decoded before comparing, so `name` is given unescaped.
    for (const auto& [key, value] : parse_form_urlencoded(url.substr(question + 1))) {
        if (key == name) return value;
    }
    return "";
}

std::optional<std::string> follow_sign_in_page(const HttpClientOptions& options,
                                               const std::string& url) {
    auto client = HttpClient::create(options);
    if (!client) return std::nullopt;
    HttpRequest request;
    request.url = url;
    auto answer = client.value()->send(request);
    // Only a 302 counts; other redirect statuses give nothing.
    if (!answer || answer.value().status != 302) return std::nullopt;
    return answer.value().header("location");
}

}  // namespace quendle::testing
