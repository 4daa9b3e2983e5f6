#pragma once
// The analytics upload: the build's checked settings, and one POST of a batch
// to the analytics vendor's batch capture endpoint with its answer sorted into
// an outcome. Keeps no state, takes no lock and never touches the queue.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analytics/queue_envelope.h"
#include "common/http_client.h"

namespace quendle::analytics::transport {

inline constexpr char kUsHost[] = "https://us.i.posthog.com";
inline constexpr char kEuHost[] = "https://eu.i.posthog.com";
inline constexpr char kBatchPath[] = "/batch/";
inline constexpr std::chrono::milliseconds kUploadTimeLimit{5000};

// The validated upload settings; only Config::checked makes one.
struct Config {
    std::string api_key;      // sent in every body; never logged
    std::string host;         // one of the two ingestion origins
    std::string environment;  // "production" or "development"

    // A key of at most 200 bytes of ASCII letters, digits and "_" behind the
    // project-key prefix "phc_", one of the two hosts exactly, and the
    // environment "production" or "development"; none otherwise.
    static std::optional<Config> checked(std::string_view api_key, std::string_view host,
                                         std::string_view environment);
};

struct Sent {
    bool operator==(const Sent&) const = default;
};
struct Rejected {
    bool operator==(const Rejected&) const = default;
};
struct RetryAfter {
    std::optional<std::uint64_t> delay_ms;  // only from a 429's usable "retry-after"
    bool operator==(const RetryAfter&) const = default;
};
using SendOutcome = std::variant<Sent, Rejected, RetryAfter>;

// The body: {"api_key","batch"} compact, every object's keys sorted.
std::string batch_request(const Config& config, const std::vector<queue::Envelope>& batch);

// The delay of a 429 from its "retry-after" value as the HTTP layer hands it
// over: an optional "+" and decimal seconds that fit 64 bits, in
// milliseconds, saturated; none for anything else.
std::optional<std::uint64_t> retry_after_ms(std::optional<std::string_view> value);

// The outcome of an answer's status and "retry-after" value.
SendOutcome outcome_of(std::uint16_t status, std::optional<std::string_view> retry_after);

// Posts one batch through a client of its own (5 s in all unless a test sets
// `limit`, no redirects, body unread), built with `options`. None only when
// `abandon` ended it first; every failure is an outcome.
std::optional<SendOutcome> send(const Config& config, const std::vector<queue::Envelope>& batch,
                                const HttpClientOptions& options, AbandonSignal* abandon = nullptr,
                                std::chrono::milliseconds limit = kUploadTimeLimit);

}  // namespace quendle::analytics::transport
