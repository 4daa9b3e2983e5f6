#include "analytics/transport.h"

#include <gtest/gtest.h>

#include <future>

#include "support/analytics_stand_in.h"

namespace quendle::analytics::transport {
namespace {

using testing::AnalyticsStandIn;
using testing::kBatchPath;
using testing::StandInResponse;

constexpr char kKey[] = "phc_test_Key_123";

// The result is dereferenced unchecked, so the host passed in must be one that Config::checked
// accepts.
Config config(const char* host = kUsHost) {
    return *Config::checked(kKey, host, "production");
}

// Fixed values throughout, because the upload test compares the request body byte for byte.
queue::Envelope golden_envelope() {
    queue::Envelope e;
    e.uuid = "0b5e8f52-3c3f-4d7e-9f0a-4b7b8a2d1c6e";
    e.distinct_id = "anon:6f9619ff-8b86-4d11-b42d-00c04fc964ff";
    e.event = "app_opened";
    e.properties =
        SortedJson{{"schema_version", 1}, {"$geoip_disable", true}, {"app_locale", "en"}};
    e.timestamp = "2026-01-02T03:04:05.6Z";
    return e;
}

TEST(AnalyticsConfig, Checked) {
    struct Case {
        const char* name;
        std::string key;
        std::string host;
        std::string environment;
        bool valid;
    };
    // The key may be 200 bytes long: the four of the prefix plus 196 pass, and one more fails.
    // Hosts are compared exactly, so a slash, path, port, other scheme or capitals are each enough
    // to refuse one. After the first row, each refused row spoils a single field, which shows
    // which check turned it away.
    const Case cases[] = {
        {"a build without analytics", "", "", "disabled", false},
        {"the prefix alone", "phc_", kUsHost, "production", true},
        {"the EU host, development", "phc_abc", kEuHost, "development", true},
        {"200 bytes", "phc_" + std::string(196, 'k'), kUsHost, "production", true},
        {"201 bytes", "phc_" + std::string(197, 'k'), kUsHost, "production", false},
        {"a hyphen", "phc_a-b", kUsHost, "production", false},
        {"a full stop", "phc_a.b", kUsHost, "production", false},
        {"a blank", "phc_a b", kUsHost, "production", false},
        {"a byte outside ASCII", "phc_\xc3\xa9", kUsHost, "production", false},
        {"the prefix in capitals", "PHC_abc", kUsHost, "production", false},
        {"host with a trailing slash", "phc_abc", "https://us.i.posthog.com/", "production", false},
        {"host with a path", "phc_abc", "https://us.i.posthog.com/batch", "production", false},
        {"host with a port", "phc_abc", "https://us.i.posthog.com:443", "production", false},
        {"plain http", "phc_abc", "http://us.i.posthog.com", "production", false},
        {"host in capitals", "phc_abc", "https://US.I.POSTHOG.COM", "production", false},
        {"environment capitalised", "phc_abc", kUsHost, "Production", false},
        {"environment another word", "phc_abc", kUsHost, "staging", false},
        {"environment disabled", "phc_abc", kUsHost, "disabled", false},
    };
    for (const auto& c : cases) {
        const auto checked = Config::checked(c.key, c.host, c.environment);
        EXPECT_EQ(checked.has_value(), c.valid) << c.name;
        // An accepted config must hold its three inputs unchanged, with no trimming or change of
        // case.
        if (checked) {
            EXPECT_EQ(checked->api_key, c.key) << c.name;
            EXPECT_EQ(checked->host, c.host) << c.name;
            EXPECT_EQ(checked->environment, c.environment) << c.name;
        }
    }
}

TEST(AnalyticsUpload, GoldenBodyAndNoHeaderOfOurOwnBesideTheContentType) {
    AnalyticsStandIn vendor;
    const auto outcome = send(config(), {golden_envelope()}, vendor.client_options());
    EXPECT_EQ(outcome, SendOutcome(Sent{}));
    const auto requests = vendor.requests(kBatchPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/batch/");
    EXPECT_EQ(r.header("host"), "us.i.posthog.com");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_FALSE(r.header("authorization")) << "the key travels only in the body";
    EXPECT_FALSE(r.header("accept"));
    // Object keys come out in byte order, whatever order they were set in: "$geoip_disable"
    // precedes "app_locale" because the dollar sign sorts before letters. The adjacent literals
    // join into one string without line breaks.
    EXPECT_EQ(r.body,
              R"({"api_key":"phc_test_Key_123","batch":[{"distinct_id":"anon:6f9619ff-8b86-4d11-)"
              R"(b42d-00c04fc964ff","event":"app_opened","properties":{"$geoip_disable":true,)"
              R"("app_locale":"en","schema_version":1},"timestamp":"2026-01-02T03:04:05.6Z",)"
              R"("uuid":"0b5e8f52-3c3f-4d7e-9f0a-4b7b8a2d1c6e"}]})");

    EXPECT_EQ(send(config(kEuHost), {golden_envelope()}, vendor.client_options()),
              SendOutcome(Sent{}));
    EXPECT_EQ(vendor.batches().back().host, "eu.i.posthog.com");
}

TEST(AnalyticsUpload, AnswersSortedIntoOutcomes) {
    struct Case {
        const char* name;
        unsigned status;
        std::optional<std::string> retry_after;
        SendOutcome outcome;
    };
    // Only a 429 has its Retry-After read; 30 seconds become 30,000 ms, while the same header on a
    // 500 is ignored. RetryAfter{} is a retry with no delay taken from the answer. A number of
    // seconds that does not fit 64 bits counts as unreadable, but 18446744073709552 does fit and
    // its product with 1000 does not, so that delay is capped at the largest 64-bit value.
    const Case cases[] = {
        {"204", 204, std::nullopt, Sent{}},
        {"301 is not followed", 301, std::nullopt, RetryAfter{}},
        {"302 is not followed", 302, std::nullopt, RetryAfter{}},
        {"307 is not followed", 307, std::nullopt, RetryAfter{}},
        {"308 is not followed", 308, std::nullopt, RetryAfter{}},
        {"400", 400, std::nullopt, Rejected{}},
        {"401", 401, std::nullopt, Rejected{}},
        {"403", 403, std::nullopt, Rejected{}},
        {"408", 408, std::nullopt, Rejected{}},
        {"413", 413, std::nullopt, Rejected{}},
        {"429 with 30", 429, "30", RetryAfter{30'000}},
        {"429 with +30", 429, "+30", RetryAfter{30'000}},
        {"429 with a blank before 30 on the wire", 429, " 30", RetryAfter{30'000}},
        {"429 with 0", 429, "0", RetryAfter{0}},
        {"429 with 3 0", 429, "3 0", RetryAfter{}},
        {"429 with 1.5", 429, "1.5", RetryAfter{}},
        {"429 with -1", 429, "-1", RetryAfter{}},
        {"429 with a date", 429, "Wed, 21 Oct 2015 07:28:00 GMT", RetryAfter{}},
        {"429 without the header", 429, std::nullopt, RetryAfter{}},
        {"429 with 2^64", 429, "18446744073709551616", RetryAfter{}},
        {"429 whose milliseconds pass 64 bits", 429, "18446744073709552",
         RetryAfter{18446744073709551615ULL}},
        {"500 with retry-after", 500, "30", RetryAfter{}},
        {"502 with retry-after", 502, "30", RetryAfter{}},
        {"503 with retry-after", 503, "30", RetryAfter{}},
    };
    AnalyticsStandIn vendor;
    for (const auto& c : cases) {
        StandInResponse answer = AnalyticsStandIn::answer(c.status, c.retry_after);
        // Redirects get a target, so that a client that followed one would leave a request under
        // /elsewhere/ for the last check to find.
        if (c.status >= 300 && c.status < 400)
            answer.headers.emplace_back("Location", "https://us.i.posthog.com/elsewhere/");
        vendor.script(kBatchPath, answer);
        EXPECT_EQ(send(config(), {golden_envelope()}, vendor.client_options()), c.outcome)
            << c.name;
    }
    EXPECT_TRUE(vendor.requests("/elsewhere/").empty());
}

TEST(AnalyticsUpload, RetryAfterValues) {
    // Calls the parser directly, so values can be tried that need not survive a trip as a header.
    // One leading plus is allowed, but it needs a digit after it. The last row is the largest
    // number of seconds whose product with 1000 still fits 64 bits, 615 below the maximum, so it
    // is not capped.
    const std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>> cases[] = {
        {"7", 7000},
        {"+0", 0},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"++1", std::nullopt},
        {"1\t", std::nullopt},
        {"\x7f", std::nullopt},
        {std::nullopt, std::nullopt},
        {"18446744073709551", 18446744073709551000ULL},
    };
    for (const auto& [value, delay] : cases)
        EXPECT_EQ(retry_after_ms(value), delay) << (value ? *value : "none");
}

TEST(AnalyticsUpload, NoAnswerWithinTheLimitIsARetry) {
    AnalyticsStandIn vendor;
    StandInResponse slow = AnalyticsStandIn::answer(200);
    // The answer takes 2000 ms against a limit of 100 ms, a gap wide enough to hold on a slow
    // machine.
    slow.delay = std::chrono::milliseconds(2000);
    vendor.script(kBatchPath, slow);
    EXPECT_EQ(send(config(), {golden_envelope()}, vendor.client_options(), nullptr,
                   std::chrono::milliseconds(100)),
              SendOutcome(RetryAfter{}));

    // A server of its own: a slow answer left unconsumed by a loaded machine
    // must not answer the next request.
    AnalyticsStandIn closing;
    StandInResponse closed;
    // The connection closes without a status line, which must count as a retry just as the timeout
    // does.
    closed.close = StandInResponse::Close::before_answer;
    closing.script(kBatchPath, closed);
    EXPECT_EQ(send(config(), {golden_envelope()}, closing.client_options()),
              SendOutcome(RetryAfter{}));
}

TEST(AnalyticsUpload, AbandonEndsAWaitingUploadAtOnce) {
    AnalyticsStandIn vendor;
    auto hold = vendor.hold(kBatchPath);
    AbandonSignal abandon;
    // send() blocks until the signal is raised, so it runs on another thread while the test raises
    // it.
    auto upload = std::async(std::launch::async, [&] {
        return send(config(), {golden_envelope()}, vendor.client_options(), &abandon);
    });
    // Makes sure the request is already at the server; otherwise the signal could come first and
    // test the not-yet-started case below instead.
    ASSERT_TRUE(hold->wait_arrived());
    abandon.abandon();
    // The held request is never answered: only the signal can end the upload.
    EXPECT_EQ(upload.get(), std::nullopt);
    // Released only after the result is in, since an earlier answer could have ended the upload in
    // place of the signal.
    hold->release();

    AbandonSignal raised_before;
    raised_before.abandon();
    EXPECT_EQ(send(config(), {golden_envelope()}, vendor.client_options(), &raised_before),
              std::nullopt);
    // The one recorded request is the held one; the upload whose signal was raised beforehand
    // added none.
    EXPECT_EQ(vendor.requests(kBatchPath).size(), 1u) << "an abandoned upload never starts";
}

}  // namespace
}  // namespace quendle::analytics::transport
