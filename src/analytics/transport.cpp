/*
 * Checks the upload settings, builds the request body and turns the server's answer into an
 * outcome. The send function ties these together: it posts the body from batch_request, then
 * passes the status and one header to outcome_of, which consults retry_after_ms for a 429 alone.
 * Failures without an answer become a RetryAfter with no delay, so a caller handles them like a
 * server error.
 */
#include "analytics/transport.h"

#include <algorithm>
#include <limits>

namespace quendle::analytics::transport {
namespace {

constexpr std::string_view kKeyPrefix = "phc_";
constexpr std::size_t kMaxKeyBytes = 200;
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Explicit ranges keep the test independent of the locale, and bytes above 127 fail it.
bool is_key_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::optional<Config> Config::checked(std::string_view api_key, std::string_view host,
                                      std::string_view environment) {
    // The 200 bytes include the prefix, which leaves 196 for the rest of the key.
    if (!api_key.starts_with(kKeyPrefix) || api_key.size() > kMaxKeyBytes ||
        !std::all_of(api_key.begin(), api_key.end(), is_key_byte))
        return std::nullopt;
    // Even a trailing slash is refused; send joins the host and kBatchPath without adding or
    // removing one.
    if (host != kUsHost && host != kEuHost) return std::nullopt;
    if (environment != "production" && environment != "development") return std::nullopt;
    return Config{std::string(api_key), std::string(host), std::string(environment)};
}

std::string batch_request(const Config& config, const std::vector<queue::Envelope>& batch) {
    // Starting from an array makes an empty batch serialise as [] and not as null.
    SortedJson envelopes = SortedJson::array();
    for (const auto& e : batch) {
        envelopes.push_back(SortedJson{{"uuid", e.uuid},
                                       {"distinct_id", e.distinct_id},
                                       {"event", e.event},
                                       {"properties", e.properties},
                                       {"timestamp", e.timestamp}});
    }
    return dump_json(SortedJson{{"api_key", config.api_key}, {"batch", std::move(envelopes)}});
}

std::optional<std::uint64_t> retry_after_ms(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    std::string_view text = *value;
    // Only visible ASCII and tabs are a header value at all.
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '\t' || (c >= 32 && c <= 126); }))
        return std::nullopt;
    // One sign at most is dropped: "+5" reads as 5, while "++5" and "-5" fail at the digit test.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. After
        // 1844674407370955161 a digit 5 still fits and gives the 64-bit maximum, but a 6 is
        // refused.
        if (seconds > (kMax64 - digit) / 10) return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    // "120" gives 120000; from 18446744073709552 seconds on, the product would not fit and the
    // maximum is returned.
    return seconds > kMax64 / 1000 ? kMax64 : seconds * 1000;
}

SendOutcome outcome_of(std::uint16_t status, std::optional<std::string_view> retry_after) {
    if (status >= 200 && status <= 299) return Sent{};
    // This must precede the 4xx test, which would otherwise make a 429 Rejected.
    if (status == 429) return RetryAfter{retry_after_ms(retry_after)};
    if (status >= 400 && status <= 499) return Rejected{};
    // Redirects and 5xx answers end here, and a "retry-after" sent with them is ignored.
    return RetryAfter{};
}

std::optional<SendOutcome> send(const Config& config, const std::vector<queue::Envelope>& batch,
                                const HttpClientOptions& options, AbandonSignal* abandon,
                                std::chrono::milliseconds limit) {
    auto client = HttpClient::create(options);
    if (!client) return RetryAfter{};
    HttpRequest request;
    request.method = "POST";
    request.url = config.host + kBatchPath;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = batch_request(config, batch);
    request.timeout = limit;
    SendOptions send_options;
    // The outcome depends on the status and one header, so the body is skipped whatever the
    // status.
    send_options.skip_body = [](std::uint16_t) { return true; };
    send_options.abandon = abandon;
    auto answer = client.value()->send(request, send_options);
    if (!answer) {
        if (answer.error().abandoned) return std::nullopt;
        return RetryAfter{};
    }
    const auto retry_after = answer.value().header("retry-after");
    return outcome_of(answer.value().status,
                      retry_after ? std::optional<std::string_view>(*retry_after) : std::nullopt);
}

}  // namespace quendle::analytics::transport
