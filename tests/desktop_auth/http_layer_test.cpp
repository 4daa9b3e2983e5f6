#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "desktop_auth/authorized_request.h"
#include "desktop_auth/client_state.h"
#include "desktop_auth/profile.h"
#include "desktop_auth/response.h"
#include "desktop_auth/stored_session.h"
#include "support/desktop_client_harness.h"

namespace quendle::desktop_auth {
namespace {

using testing::StandInResponse;

// The origin ends without a slash, so the path has to begin with one.
std::string url(const std::string& path) {
    return built_in_service_origin() + path;
}

class HttpLayer : public ::testing::Test {
  protected:
    // Leaves everything but the URL at its default, which gives a GET. The failure type stands for
    // "no answer arrived"; a 404 or 500 is still a value here.
    Result<HttpAnswer, SendFailure> get(const std::string& path) {
        auto client = http_client();
        EXPECT_TRUE(client.ok());
        HttpRequest request;
        request.url = url(path);
        return client.value()->send(request);
    }
    // Scripts one answer on "/probe" and reads it through the envelope parser.
    Result<Json, DesktopAuthCommandError> parsed(StandInResponse response) {
        h.service.script("/probe", std::move(response));
        auto answer = get("/probe");
        EXPECT_TRUE(answer.ok());
        return parse_api_response_data(std::move(answer.value()));
    }

    // The fixture is built anew for each test, so scripted answers, request lists and handshake
    // counts start empty.
    testing::DesktopClientHarness h;
};

TEST(Profiles, LookupsAndEndpoints) {
    ClientStateOptions options;
    // One usable website profile, one legacy profile and one website profile without an origin, so
    // that each kind of refusal below has its own entry.
    options.profiles = {{"tamselflow", "https://svc.example", DesktopAuthMode::website_pkce},
                        {"quendle", "https://legacy.example", DesktopAuthMode::legacy},
                        {"tamsflow-ferno", std::nullopt, DesktopAuthMode::website_pkce}};
    ClientState state(std::move(options));
    ScopedClientState installed(state);

    EXPECT_EQ(website_profile("tamselflow").value().api_origin, "https://svc.example");
    EXPECT_EQ(token_endpoint(website_profile("tamselflow").value()).value(),
              "https://svc.example/api/desktop/token");
    // Endpoints are the profile's origin plus a fixed path, and they work for a legacy profile
    // too, provided it is looked up with profile() rather than website_profile().
    EXPECT_EQ(account_endpoint(profile("quendle").value()).value(),
              "https://legacy.example/api/desktop/account");
    EXPECT_EQ(logout_endpoint(profile("quendle").value()).value(),
              "https://legacy.example/api/desktop/logout");
    EXPECT_TRUE(is_legacy_profile("quendle"));
    EXPECT_FALSE(is_website_profile("quendle"));
    // This looks at the mode alone: the profile counts as a website profile although, having no
    // origin, website_profile() refuses it below.
    EXPECT_TRUE(is_website_profile("tamsflow-ferno"));

    EXPECT_EQ(profile("nope").error().code(), "unsupported_profile");
    EXPECT_EQ(website_profile("nope").error().code(), "unsupported_profile");
    // Ids are compared with letter case.
    EXPECT_EQ(website_profile("TAMSELFLOW").error().code(), "unsupported_profile");
    EXPECT_FALSE(is_website_profile("nope"));
    EXPECT_FALSE(is_legacy_profile("nope"));
    // A known profile that cannot be used for website sign-in gets website_auth_disabled, whether
    // its mode is legacy or its origin is missing. An unknown id gets unsupported_profile instead.
    EXPECT_EQ(website_profile("quendle").error().code(), "website_auth_disabled");
    EXPECT_EQ(website_profile("tamsflow-ferno").error().code(), "website_auth_disabled");
    auto no_origin = token_endpoint(profile("tamsflow-ferno").value());
    EXPECT_EQ(no_origin.error().code(), "invalid_profile");
    EXPECT_EQ(no_origin.error().message(), "The website profile does not define an API origin.");
}

TEST(Profiles, ShippedTableHasOneWebsiteProfile) {
    auto table = built_in_profiles();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].id, "tamselflow");
    EXPECT_EQ(table[0].auth_mode, DesktopAuthMode::website_pkce);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(table[0].api_origin->rfind("https://", 0), 0u);
}

TEST(DesktopAuthCommandErrorForms, JsonAndText) {
    auto plain = DesktopAuthCommandError::make("invalid_token", "The desktop session is missing.");
    EXPECT_EQ(plain.to_string(), "invalid_token: The desktop session is missing.");
    // The JSON is compared as text, so key order matters, and absent values have to appear as null
    // rather than be left out.
    EXPECT_EQ(
        dump_json(plain.to_json()),
        R"({"code":"invalid_token","message":"The desktop session is missing.","retryAfterSeconds":null,"status":null})");
    auto http = DesktopAuthCommandError::http("rate_limited", "Slow down.", 429, 30);
    EXPECT_EQ(
        dump_json(http.to_json()),
        R"({"code":"rate_limited","message":"Slow down.","retryAfterSeconds":30,"status":429})");
    EXPECT_EQ(DesktopAuthCommandError::internal().code(), "internal_error");
    EXPECT_EQ(DesktopAuthCommandError::forbidden("no").code(), "forbidden");
}

TEST(RetryAfter, OnlyPlainDecimalSeconds) {
    struct Case {
        const char* name;
        const char* value;
        std::optional<std::uint64_t> seconds;
    };
    // The largest accepted number is 2^64 - 1. One more has to give no value instead of wrapping
    // round to 0, since "0" is itself a valid answer. Signs, fractions and dates are ignored, not
    // treated as errors.
    const Case cases[] = {
        {"seconds", "30", 30},
        {"zero", "0", 0},
        {"largest", "18446744073709551615", UINT64_MAX},
        {"overflow", "18446744073709551616", std::nullopt},
        {"http date", "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"negative", "-1", std::nullopt},
        {"plus sign", "+30", std::nullopt},
        {"fraction", "1.5", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.seconds) << c.name;
}

TEST_F(HttpLayer, BodyCapIsOneMebibyte) {
    // The envelope around the string, {"data":" and "}, takes 9 + 2 = 11 bytes. A string of the
    // cap minus 11 therefore fills the body exactly to the cap, and one of the cap minus 10 goes
    // over it by one byte.
    h.service.script("/exact",
                     StandInResponse::data(Json(std::string(kMaxResponseBody - 11, 'x'))));
    h.service.script("/over", StandInResponse::data(Json(std::string(kMaxResponseBody - 10, 'x'))));
    auto exact = get("/exact");
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact.value().body.size(), kMaxResponseBody);
    EXPECT_TRUE(read_response_text(std::move(exact.value())).ok());

    auto over = get("/over");
    // The send still succeeds. The extra byte kept in the body is how read_response_text can tell
    // an oversized body from one that just fits.
    ASSERT_TRUE(over.ok());
    EXPECT_EQ(over.value().body.size(), kMaxResponseBody + 1)
        << "reading stops one byte past the cap";
    auto read = read_response_text(std::move(over.value()));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), "The desktop service response is too large.");
    EXPECT_FALSE(read.error().status().has_value());
}

TEST_F(HttpLayer, ErrorAnswersBecomeServiceErrors) {
    struct Case {
        const char* name;
        StandInResponse response;
        std::string code;
        std::string message;
        std::optional<std::uint64_t> retry_after;
    };
    // Takes the response by value, so each case gets its own copy with the header added.
    auto with_retry_after = [](StandInResponse r, const char* value) {
        r.headers.push_back({"Retry-After", value});
        return r;
    };
    const Json category_only = {
        {"error", {{"category", "rate_limited"}, {"message", "Slow down."}}}};
    // The code is used if it is a string, even an empty one, and otherwise the category. A code of
    // the wrong type spoils the whole error object: with the number 7 as code, the valid message
    // "m" is dropped as well and both defaults apply. A date in Retry-After leaves the delay empty
    // but keeps the rest of the error.
    const Case cases[] = {
        {"429 with category, message and Retry-After 30",
         with_retry_after(StandInResponse::json(429, category_only), "30"), "rate_limited",
         "Slow down.", 30},
        {"429 with an HTTP-date Retry-After",
         with_retry_after(StandInResponse::json(429, category_only),
                          "Wed, 21 Oct 2015 07:28:00 GMT"),
         "rate_limited", "Slow down.", std::nullopt},
        {"code wins over category",
         StandInResponse::json(403,
                               {{"error", {{"code", "c"}, {"category", "k"}, {"message", "m"}}}}),
         "c", "m", std::nullopt},
        {"numeric code: both defaults",
         StandInResponse::json(400, {{"error", {{"code", 7}, {"message", "m"}}}}), "http_error",
         "The desktop service request failed.", std::nullopt},
        {"error null", StandInResponse::json(500, {{"error", nullptr}}), "http_error",
         "The desktop service request failed.", std::nullopt},
        {"no error member", StandInResponse::json(500, Json::object()), "http_error",
         "The desktop service request failed.", std::nullopt},
        {"empty code counts", StandInResponse::json(409, {{"error", {{"code", ""}}}}), "",
         "The desktop service request failed.", std::nullopt},
        {"302 is not followed",
         [] {
             StandInResponse r;
             r.status = 302;
             r.headers = {{"Location", "https://elsewhere.example/"}};
             return r;
         }(),
         "http_error", "The desktop service request failed.", std::nullopt},
    };
    for (const auto& c : cases) {
        // Passes a copy, because parsed() takes its argument by value; the case keeps its response
        // for the status check below.
        auto out = parsed(c.response);
        ASSERT_FALSE(out.ok()) << c.name;
        EXPECT_EQ(out.error().code(), c.code) << c.name;
        EXPECT_EQ(out.error().message(), c.message) << c.name;
        EXPECT_EQ(out.error().status(), c.response.status) << c.name;
        EXPECT_EQ(out.error().retry_after_seconds(), c.retry_after) << c.name;
    }
    EXPECT_EQ(h.service.requests().size(), std::size(cases)) << "nothing was retried or followed";
}

TEST_F(HttpLayer, SuccessNeedsTheDataEnvelope) {
    auto raw = [](const char* body) {
        StandInResponse r;
        r.body = body;
        return r;
    };
    // A duplicate key makes the body invalid at the top level and inside the data alike. Otherwise
    // the choice between two access tokens would depend on how the parser treats repeats.
    const StandInResponse cases[] = {StandInResponse::json(200, {{"result", 1}}), raw("<html>"),
                                     raw(R"({"data":1,"data":2})"),
                                     raw(R"({"data":{"accessToken":"a","accessToken":"b"}})")};
    for (const auto& c : cases) {
        auto out = parsed(c);
        ASSERT_FALSE(out.ok()) << c.body;
        EXPECT_EQ(out.error().code(), "invalid_response") << c.body;
        EXPECT_EQ(out.error().message(), "The desktop service returned an invalid response.")
            << c.body;
        // The status is left out although the service did answer, which separates an unusable
        // success from an error the service reported.
        EXPECT_FALSE(out.error().status().has_value()) << c.body;
    }
    EXPECT_EQ(parsed(StandInResponse::data(Json{{"k", "v"}})).value(), (Json{{"k", "v"}}));
    // A null value under "data" is valid data; a body without the "data" key is not.
    EXPECT_TRUE(parsed(StandInResponse::data(nullptr)).value().is_null());
}

TEST_F(HttpLayer, AnswersNestedDeeperThan128LevelsAreInvalid) {
    auto arrays = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    // raw is a static function, so its address can be called like that of a free function.
    const auto raw = &StandInResponse::raw;
    struct Case {
        const char* name;
        StandInResponse response;
        std::string code;  // empty: the data is read
    };
    // The enclosing object is itself a level, so 127 arrays make 128 levels, the deepest accepted,
    // and 128 arrays make 129. In the error case two objects surround 99,998 arrays, which gives
    // 100,000. That error body cannot be used, so the code "c" inside it is lost and the default
    // http_error appears.
    const Case cases[] = {
        {"128 levels", raw(200, R"({"data":)" + arrays(127) + "}"), ""},
        {"129 levels", raw(200, R"({"data":)" + arrays(128) + "}"), "invalid_response"},
        {"100000 levels", raw(200, R"({"data":)" + arrays(99'999) + "}"), "invalid_response"},
        {"error envelope 100000 levels deep",
         raw(400, R"({"error":{"code":"c","message":"m","detail":)" + arrays(99'998) + "}}"),
         "http_error"},
    };
    for (const auto& c : cases) {
        auto out = parsed(c.response);
        EXPECT_EQ(out.ok(), c.code.empty()) << c.name;
        if (!out.ok()) {
            EXPECT_EQ(out.error().code(), c.code) << c.name;
        } else {
            EXPECT_EQ(dump_json(out.value()), arrays(127)) << c.name;
        }
    }
}

TEST_F(HttpLayer, UnreadableBodiesAndFailuresBeforeTheAnswer) {
    StandInResponse latin1;
    latin1.status = 404;
    // The byte E9 is "é" in Latin-1 but incomplete as UTF-8. The unreadable text is reported even
    // though the status is 404, so the text is checked before the status is turned into an error.
    latin1.body = "caf\xe9";
    auto out = parsed(latin1);
    EXPECT_EQ(out.error().message(), "The desktop service response cannot be read.");

    StandInResponse broken = StandInResponse::data(Json(std::string(4000, 'x')));
    // The answer begins and then breaks off. The send counts as successful and the fault surfaces
    // in the reader, in contrast to the closed connection below, where the send itself fails.
    broken.close = StandInResponse::Close::mid_body;
    out = parsed(broken);
    EXPECT_EQ(out.error().message(), "The desktop service response cannot be read.")
        << "headers came, body broke";

    StandInResponse closed;
    closed.close = StandInResponse::Close::before_answer;
    h.service.script("/probe", closed);
    auto answer = get("/probe");
    EXPECT_FALSE(answer.ok()) << "no answer at all is a sending failure";

    auto client = http_client();
    HttpRequest plain;
    // Goes to the service's own loopback port, so the plain scheme is refused even for a local
    // address.
    plain.url = "http://127.0.0.1:" + std::to_string(h.service.port()) + "/probe";
    EXPECT_FALSE(client.value()->send(plain).ok()) << "https only";
}

TEST_F(HttpLayer, ShortRequestLimitEndsAWaitingRequest) {
    StandInResponse slow = StandInResponse::data(1);
    // Far longer than both limits tried below, so a send that waited for the answer would succeed
    // and fail the test.
    slow.delay = std::chrono::milliseconds(2000);
    // Zero is the shortest limit, never "no limit".
    for (int ms : {100, 0}) {
        h.service.script("/slow", slow);
        HttpRequest request;
        request.url = url("/slow");
        request.timeout = std::chrono::milliseconds(ms);
        EXPECT_FALSE(http_client().value()->send(request).ok()) << ms;
    }
}

TEST_F(HttpLayer, ReusesOneConnectionAndServesManyThreads) {
    h.service.handle("/ping",
                     [](const testing::RecordedRequest&) { return StandInResponse::data("pong"); });
    // These run one after another, so each request can take over the connection the last one left
    // idle.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(get("/ping").ok());
    EXPECT_EQ(h.service.tls_handshakes(), 1u)
        << "a run of requests to one origin costs one handshake";

    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                auto answer = get("/ping");
                // Counts successes in an atomic and leaves the assertion to the main thread after
                // the joins. The answer is tested first because value() needs a successful result.
                if (answer && answer.value().status == 200 &&
                    answer.value().body == R"({"data":"pong"})") {
                    ++answered;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered.load(), 80);
    // One handshake from the sequential run plus at most one for each of the 8 threads gives 9,
    // against 80 if each request opened its own connection.
    EXPECT_LE(h.service.tls_handshakes(), 9u) << "at most one connection per concurrent sender";
}

TEST_F(HttpLayer, SendsMethodHeadersAndBodyAsPrepared) {
    h.service.handle("/echo",
                     [](const testing::RecordedRequest&) { return StandInResponse::data(true); });
    HttpRequest request;
    request.method = "POST";
    request.url = url("/echo?x=1");
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    request.body = std::string(70'000, 'b');
    ASSERT_TRUE(http_client().value()->send(request).ok());
    auto seen = h.service.requests("/echo");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/echo?x=1");
    EXPECT_EQ(seen[0].header("accept"), "application/json");
    EXPECT_EQ("https://" + seen[0].header("host").value_or(""), built_in_service_origin())
        << "production URL kept";
    EXPECT_FALSE(seen[0].header("expect").has_value());
    EXPECT_EQ(seen[0].body.size(), 70'000u);
}

TEST_F(HttpLayer, SendsNoHeaderTheCallerDidNotSet) {
    h.service.handle("/h",
                     [](const testing::RecordedRequest&) { return StandInResponse::data(true); });
    const std::string host = built_in_service_origin().substr(std::string("https://").size());
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        const char* method;
        std::vector<HttpHeader> headers;
        const char* body;
        Headers expected;  // sorted by name
    };
    const Case cases[] = {
        {"a GET", "GET", {}, "", {{"host", host}}},
        {"a POST body without a type",
         "POST",
         {},
         "a=1",
         {{"content-length", "3"}, {"host", host}}},
        {"an empty POST", "POST", {}, "", {{"content-length", "0"}, {"host", host}}},
        {"the caller's accept and type",
         "POST",
         {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
         "{}",
         {{"accept", "application/json"},
          {"content-length", "2"},
          {"content-type", "application/json"},
          {"host", host}}},
        {"names in other letter case",
         "GET",
         {{"aCCEPT", "text/plain"}},
         "",
         {{"accept", "text/plain"}, {"host", host}}},
        {"a type without an accept",
         "PUT",
         {{"Content-Type", "text/plain"}},
         "x",
         {{"content-length", "1"}, {"content-type", "text/plain"}, {"host", host}}},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.method = c.method;
        request.url = url("/h");
        request.headers = c.headers;
        request.body = c.body;
        ASSERT_TRUE(http_client().value()->send(request).ok()) << c.name;
        // The cases share one path, so the newest entry belongs to this case. Sorting makes the
        // comparison independent of the order on the wire.
        Headers seen = h.service.requests("/h").back().headers;
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

TEST_F(HttpLayer, AMultipartFormKeepsLibcurlsBoundaryAndLeavesNothingBehind) {
    h.service.handle("/form",
                     [](const testing::RecordedRequest&) { return StandInResponse::data(true); });
    std::string bytes(100'000, '\0');
    // Cycles through the values 0 to 250, zero bytes included. A period of 251 does not line up
    // with buffer sizes that are powers of two, so a lost or swapped block would show up in the
    // comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    HttpRequest form;
    form.method = "POST";
    form.url = url("/form");
    form.headers = {{"Accept", "application/json"}};
    // file() returns an optional that is empty for a malformed MIME type, so the dereference
    // relies on "audio/mp4" being accepted. The part with empty text must still arrive as a part
    // of its own.
    form.form = {*HttpFormPart::file("file", bytes, "dictation.m4a", "audio/mp4"),
                 HttpFormPart::text("language", "auto"), HttpFormPart::text("empty", "")};
    HttpRequest json = json_post_request(url("/form"), "{}");
    HttpRequest get;
    get.url = url("/form");
    // The order matters: the form goes first, so that the JSON request and the GET could show
    // anything it left behind on the reused handle.
    for (const auto* request : {&form, &json, &get})
        ASSERT_TRUE(http_client().value()->send(*request).ok());

    auto seen = h.service.requests("/form");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(testing::parse_multipart(seen[0]),
              (std::vector<testing::FormPart>{{"file", "dictation.m4a", "audio/mp4", bytes},
                                              {"language", std::nullopt, std::nullopt, "auto"},
                                              {"empty", std::nullopt, std::nullopt, ""}}));
    std::vector<std::string> names;
    for (const auto& [name, value] : seen[0].headers) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"accept", "content-length", "content-type", "host"}));
    EXPECT_TRUE(seen[0].header("content-type")->starts_with("multipart/form-data; boundary="));
    // The length is stated up front and covers the whole encoded body, boundaries included, so the
    // form is not sent in chunks.
    EXPECT_EQ(seen[0].header("content-length"), std::to_string(seen[0].body.size()));
    // The pooled handle that carried the form sends the next requests as prepared.
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].header("content-type"), "application/json");
    EXPECT_EQ(seen[1].body, "{}");
    EXPECT_EQ(seen[2].method, "GET");
    EXPECT_EQ(seen[2].body, "");
    EXPECT_FALSE(seen[2].header("content-type"));
}

TEST(HttpFormParts, OnlyWellFormedMimeTypes) {
    struct Case {
        const char* type;
        bool accepted;
    };
    // Both halves around the slash are required, a parameter needs a name and a value, and a
    // quoted value has to be closed. The type is written into a header of the form part, so a line
    // break in it would begin another header line.
    const Case cases[] = {
        {"audio/mp4", true},
        {"audio/wav", true},
        {"text/plain; charset=utf-8", true},
        {"text/plain;charset=\"utf-8\"", true},
        {"application/vnd.api+json", true},
        {"", false},
        {"audio", false},
        {"audio/", false},
        {"/mp4", false},
        {"audio mp4", false},
        {"audio/mp4\r\nX-Injected: 1", false},
        {"audio/mp4; charset", false},
        {"audio/mp4; charset=\"open", false},
    };
    for (const auto& c : cases) {
        auto part = HttpFormPart::file("file", "x", "a.bin", c.type);
        EXPECT_EQ(part.has_value(), c.accepted) << c.type;
        if (part) {
            // An accepted type is kept exactly as given, with its spacing and quotes.
            EXPECT_EQ(part->mime_type, c.type);
            EXPECT_EQ(part->file_name, "a.bin");
        }
    }
}

TEST(HttpClientCreation, AFailureIsRememberedForTheProcess) {
    ClientStateOptions options;
    // Text that holds no certificate makes the creation of the client fail, which this test needs.
    options.http.extra_ca_pem = "no certificate here";
    ClientState state(std::move(options));
    ScopedClientState installed(state);
    ::setenv("QUENDLE_DEBUG", "", 1);
    ::testing::internal::CaptureStderr();
    // Eight threads ask for the client at about the same time, so the test covers callers that
    // race for the first creation as well as the later one.
    std::atomic<int> refused{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            auto client = http_client();
            if (!client && client.error().code() == "network_unavailable" &&
                client.error().message() == "The secure desktop HTTP client cannot be initialized.")
                ++refused;
        });
    }
    for (auto& t : callers) t.join();
    // Goes through the other accessor and must meet the same kept failure, without a further
    // attempt.
    auto later = native_request_http_client();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ::unsetenv("QUENDLE_DEBUG");
    EXPECT_EQ(refused.load(), 8);
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().message(), "The secure desktop HTTP client cannot be initialized.");
    std::size_t attempts = 0;
    // Counts the log entries by searching again from one character past the last hit. Eight
    // callers and a later one must leave a single entry.
    for (auto at = log.find("creation failed"); at != std::string::npos;
         at = log.find("creation failed", at + 1))
        ++attempts;
    EXPECT_EQ(attempts, 1u) << "created once, the failure kept:\n" << log;
}

TEST_F(HttpLayer, APooledHandleKeepsNothingOfTheLastRequest) {
    h.service.handle("/m",
                     [](const testing::RecordedRequest&) { return StandInResponse::data(true); });
    struct Case {
        const char* method;
        const char* body;
    };
    // The order puts requests without a body right after ones that had one, and an empty POST
    // after a PUT with a body and a header, so a leftover method, body or header would show up in
    // the next request.
    const Case cases[] = {{"POST", "{\"a\":1}"}, {"GET", ""},  {"DELETE", ""},
                          {"PUT", "x"},          {"POST", ""}, {"GET", ""}};
    for (const auto& c : cases) {
        HttpRequest request;
        request.method = c.method;
        request.url = url("/m");
        request.body = c.body;
        if (std::string(c.method) == "PUT") request.headers = {{"X-Only", "once"}};
        ASSERT_TRUE(http_client().value()->send(request).ok()) << c.method;
    }
    auto seen = h.service.requests("/m");
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].method, cases[i].method) << i;
        EXPECT_EQ(seen[i].body, cases[i].body) << i;
        // X-Only was set on the PUT alone, so finding it on the POST or GET that follow would mean
        // that the handle had kept its header list.
        EXPECT_EQ(seen[i].header("x-only").has_value(), std::string(cases[i].method) == "PUT") << i;
    }
}

// A CONNECT proxy on loopback that tunnels its one connection to `port`.
class TunnelProxy {
  public:
    // Port 0 lets the system choose a free port, which getsockname then reads back. The socket is
    // already listening when the thread starts, so a client may connect as soon as the constructor
    // returns, even before accept is reached.
    explicit TunnelProxy(std::uint16_t target) : target_(target) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The flag ends the copy loop, and shutting down the listener wakes an accept that no client
    // has reached. The descriptor is closed after the join, so its number cannot be reused while
    // the thread still works with it.
    ~TunnelProxy() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

  private:
    // Serves one client on the proxy's own thread: reads the CONNECT head, connects to the target,
    // confirms, and then copies bytes both ways until one side closes or the destructor sets the
    // flag.
    void serve() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        std::string head;
        char buf[16384];
        // Reads up to the blank line that ends the head; it may arrive in several pieces. The host
        // named in it is not looked at, since the tunnel leads to the fixed target. The client
        // waits for the confirmation before it starts TLS, so no payload follows in this buffer.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(client, buf, sizeof buf);
            if (n <= 0) return (void)::close(client);
            head.append(buf, static_cast<std::size_t>(n));
        }
        const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(target_);
        ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // The Via header marks the proxy's own answer, so the test can notice if it gets mixed
        // into the service's.
        const std::string established =
            "HTTP/1.1 200 Connection established\r\nVia: tunnel\r\n\r\n";
        (void)!::write(client, established.data(), established.size());
        pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        while (!stop_) {
            // Waits at most 50 ms, so the flag is looked at again even when neither side sends
            // anything.
            if (::poll(fds, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                // A hang-up is handled like readable data: the read then returns the remaining
                // bytes or 0, and 0 ends the tunnel.
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                // 1 - i is the opposite side: bytes from the client (0) go to the service (1) and
                // the other way round. The end of input, an error or a partial write stops the
                // loop.
                if (n <= 0 || ::write(fds[1 - i].fd, buf, static_cast<std::size_t>(n)) != n) {
                    stop_ = true;
                    break;
                }
            }
        }
        ::close(upstream);
        ::close(client);
    }

    std::uint16_t target_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    // Written by the destructor and read by the serving thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Answers through a proxy of the environment are the service's, not the tunnel's.
TEST_F(HttpLayer, AnswersThroughAProxyTunnelAreTheServices) {
    // Status, header and body all differ from the proxy's 200 answer, so each one shows whose
    // answer the client returned.
    StandInResponse refused = StandInResponse::error(401, "invalid_token", "No.");
    refused.headers.push_back({"Retry-After", "7"});
    h.service.script("/probe", refused);
    TunnelProxy proxy(h.service.port());
    ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    HttpClientOptions options;
    options.extra_ca_pem = h.service.ca_pem();
    auto client = HttpClient::create(options);
    ASSERT_TRUE(client.ok());
    HttpRequest request;
    request.url = url("/probe");
    auto answer = client.value()->send(request);
    ::unsetenv("https_proxy");
    ASSERT_TRUE(answer.ok()) << answer.error().reason;
    // libcurl can hand over the headers of the proxy's CONNECT answer along with those of the real
    // one. The 200 and its Via must not appear here, and Retry-After has to be the service's.
    EXPECT_EQ(answer.value().status, 401);
    EXPECT_EQ(answer.value().header("retry-after"), "7");
    EXPECT_FALSE(answer.value().header("via").has_value());
    EXPECT_EQ(answer.value().body, R"({"error":{"code":"invalid_token","message":"No."}})");
}

}  // namespace
}  // namespace quendle::desktop_auth
