/*
 * Checks the request that reports a finished realtime transcription to the service: first its JSON
 * body, then its url, then both together as the service receives them. The last test matters
 * because the HTTP client could still rewrite a path that was built correctly. The transcription
 * id is treated as arbitrary text that must stay within one path segment.
 */
#include "macos/realtime/realtime_completion.h"

#include <gtest/gtest.h>

#include "desktop_auth/profile.h"
#include "support/desktop_client_harness.h"

namespace quendle::macos {
namespace {

using config::DictationProvider;

// An unknown language code is written as null, while an empty language list and an unknown model
// are left out altogether. The duration turns from milliseconds into seconds, so 1500 becomes 1.5.
// The id is not in the body, as it belongs to the url.
TEST(RealtimeCompletion, BodyKeysSortedAndPresentOnlyWhenKnown) {
    struct Case {
        const char* name;
        NativeTranscription transcription;
        std::uint64_t duration_ms;
        const char* body;
    };
    const Case cases[] = {
        {"everything known",
         {"t1", "hello", {"en", "zh"}, "en", "m2"},
         1500,
         R"({"duration_seconds":1.5,"language_code":"en","languages":["en","zh"],"model":"m2",)"
         R"("text":"hello"})"},
        {"nothing detected",
         {"t1", "hi", {}, std::nullopt, std::nullopt},
         300,
         R"({"duration_seconds":0.3,"language_code":null,"text":"hi"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump_json(realtime_completion_body(c.transcription, c.duration_ms)), c.body)
            << c.name;
}

// Letters, digits and "-._~" stay as they are, and other bytes are percent-encoded one by one, so
// "%2F" becomes "%252F" and is not mistaken for a slash. An id of only "." or ".." has its dots
// encoded too, since a url parser would otherwise resolve it as a path step; inside "a/../b" the
// encoded slashes already prevent that.
TEST(RealtimeCompletion, TheIdIsOneEncodedSegment) {
    struct Case {
        const char* name;
        DictationProvider provider;
        const char* id;
        const char* url;
    };
    const Case cases[] = {
        {"plain id", DictationProvider::speechmatics_streaming, "tr_1-a.b~c",
         "https://s.example/v1/audio/speechmatics/realtime/transcriptions/tr_1-a.b~c/complete"},
        {"deepgram", DictationProvider::deepgram_streaming, "x",
         "https://s.example/v1/audio/deepgram/realtime/transcriptions/x/complete"},
        {"slash, dots, query and fragment", DictationProvider::speechmatics_streaming, "a/../b?c#d",
         "https://s.example/v1/audio/speechmatics/realtime/transcriptions/a%2F..%2Fb%3Fc%23d/"
         "complete"},
        {"a dot-dot segment", DictationProvider::speechmatics_streaming, "..",
         "https://s.example/v1/audio/speechmatics/realtime/transcriptions/%2E%2E/complete"},
        {"a dot segment", DictationProvider::speechmatics_streaming, ".",
         "https://s.example/v1/audio/speechmatics/realtime/transcriptions/%2E/complete"},
        {"percent, space and UTF-8", DictationProvider::speechmatics_streaming, "%2F \xC3\xBC",
         "https://s.example/v1/audio/speechmatics/realtime/transcriptions/%252F%20%C3%BC/"
         "complete"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(realtime_completion_url("https://s.example/", c.provider, c.id), c.url) << c.name;
}

// Sends the two ids that path normalisation would change most, and compares the raw target seen by
// the service.
TEST(RealtimeCompletion, ReachesTheServiceAsOneSegment) {
    testing::DesktopClientHarness h;
    auto session = h.store_session();
    struct Case {
        const char* id;
        const char* target;
    };
    const Case cases[] = {
        {"a/../b?c#d",
         "/v1/audio/speechmatics/realtime/transcriptions/a%2F..%2Fb%3Fc%23d/complete"},
        {"..", "/v1/audio/speechmatics/realtime/transcriptions/%2E%2E/complete"},
    };
    // The id here is a decoy: the url is built from the id of the case, and this one must not
    // reach the request.
    const NativeTranscription transcription{"ignored", "hello", {}, std::nullopt, std::nullopt};
    for (const auto& c : cases) {
        const auto body = realtime_completion_body(transcription, 2000);
        auto sent = desktop_auth::send_authorized_request(
            testing::kServerId, std::nullopt, session.local_scope_id, session.session_id,
            build_realtime_completion_request(
                realtime_completion_url(desktop_auth::built_in_service_origin(),
                                        DictationProvider::speechmatics_streaming, c.id),
                body));
        ASSERT_TRUE(sent) << c.id << ": " << sent.error().to_string();
        EXPECT_EQ(sent.value().status, 200) << c.id;
        // The newest request belongs to this case, as the sends run one after another.
        const auto seen = h.service.requests().back();
        EXPECT_EQ(seen.target, c.target) << c.id;
        EXPECT_EQ(seen.method, "POST") << c.id;
        EXPECT_EQ(seen.header("accept"), "application/json") << c.id;
        EXPECT_EQ(seen.header("content-type"), "application/json") << c.id;
        // Unlike the request that opens a Deepgram session, this one carries no idempotency key.
        EXPECT_FALSE(seen.header("idempotency-key")) << c.id;
        EXPECT_EQ(seen.body, dump_json(body)) << c.id;
    }
}

}  // namespace
}  // namespace quendle::macos
