// The service stand-in's realtime paths, reached the way the workers reach
// them (the process's HTTPS client, the request body built here), answer
// sessions that the parser accepts.
#include <gtest/gtest.h>

#include "common/http_client.h"
#include "desktop_auth/profile.h"
#include "macos/realtime/realtime_config.h"
#include "support/service_stand_in.h"

namespace quendle::macos {
namespace {

class RealtimeSessionPaths : public ::testing::Test {
  protected:
    // Initialization follows the member order: the client needs the service's address and CA, and
    // the token comes from a sign-in at the same service.
    RealtimeSessionPaths()
        : client_(HttpClient::create({service_.connect_to(), service_.ca_pem()}).value()),
          token_(service_.tokens().sign_in(testing::test_account("a1")).access_token) {}

    HttpAnswer post(const char* path, const std::string& body, const std::string& key = "",
                    bool authorized = true) {
        HttpRequest request;
        request.method = "POST";
        request.url = desktop_auth::built_in_service_origin() + path;
        request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
        if (authorized) request.headers.push_back({"Authorization", "Bearer " + token_});
        if (!key.empty()) request.headers.push_back({"Idempotency-Key", key});
        request.body = body;
        auto answer = client_->send(request);
        EXPECT_TRUE(answer.ok());
        // A transport failure has already failed the test above; the empty answer lets the callers
        // go on to their own status check.
        return answer.ok() ? answer.value() : HttpAnswer{};
    }

    testing::ServiceStandIn service_;
    std::unique_ptr<HttpClient> client_;
    std::string token_;
};

TEST_F(RealtimeSessionPaths, SpeechmaticsSessionsParse) {
    struct Case {
        const char* name;
        const char* language;
        const char* model;
        // What the session reports back, which need not be the language asked for: auto comes back
        // as multi.
        const char* recognition_language;
    };
    const Case cases[] = {
        {"english", "en", "enhanced", "en"},
        {"auto streams multi on melia", "auto", "melia-1", "multi"},
    };
    for (const auto& c : cases) {
        const std::string body =
            dump_json(speechmatics_realtime_session_body(c.language, {}, std::nullopt));
        const HttpAnswer answer = post(testing::kSpeechmaticsSessionsPath, body, "key-1");
        ASSERT_EQ(answer.status, 200) << c.name;
        auto session = parse_realtime_session_response(answer.body);
        ASSERT_TRUE(session.ok()) << c.name << ": " << session.error();
        EXPECT_EQ(session.value().model, c.model) << c.name;
        EXPECT_EQ(session.value().language, c.recognition_language) << c.name;
        EXPECT_EQ(session.value().url, "wss://eu2.rt.speechmatics.com/v2") << c.name;
        EXPECT_TRUE(session.value().raw_audio) << c.name;
        EXPECT_EQ(session.value().packet_bytes, 1280u) << c.name;
        // The body must arrive exactly as built, so that the parsed session is known to answer
        // this request text.
        EXPECT_EQ(service_.requests(testing::kSpeechmaticsSessionsPath).back().body, body)
            << c.name;
    }
}

TEST_F(RealtimeSessionPaths, OneTranscriptionPerIdempotencyKey) {
    const std::string body = dump_json(speechmatics_realtime_session_body("en", {}, std::nullopt));
    auto id = [&](const std::string& key) {
        auto session = parse_realtime_session_response(
            post(testing::kSpeechmaticsSessionsPath, body, key).body);
        // A session that does not parse gives an empty id. Hence the check on first: without it
        // two failures would compare equal and pass as one transcription.
        return session.ok() ? session.value().id : std::string();
    };
    const std::string first = id("key-1");
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(id("key-1"), first);
    EXPECT_NE(id("key-2"), first);
}

TEST_F(RealtimeSessionPaths, EveryPathNeedsACurrentToken) {
    for (const char* path :
         {testing::kSpeechmaticsSessionsPath, testing::kSpeechmaticsPreparationsPath,
          testing::kSpeechmaticsActivatePath, testing::kDeepgramSessionsPath}) {
        // The key is present and the Authorization header is left out, so the 401 comes from the
        // missing token, whatever the service would say about the empty object.
        EXPECT_EQ(post(path, "{}", "key-1", false).status, 401) << path;
    }
}

TEST_F(RealtimeSessionPaths, APreparationTicketActivatesOnce) {
    const std::string body = dump_json(speechmatics_realtime_session_body("en", {}, std::nullopt));
    // Preparing answers 201, unlike the 200 of a plain session, and its body still parses as a
    // session. The ticket is an extra field next to it, read here from the raw JSON.
    const HttpAnswer prepared = post(testing::kSpeechmaticsPreparationsPath, body);
    ASSERT_EQ(prepared.status, 201);
    ASSERT_TRUE(parse_realtime_session_response(prepared.body).ok());
    const Json ticket = parse_json(prepared.body).value().at("data").at("preparation_ticket");
    ASSERT_TRUE(ticket.is_string());
    const std::string activation = dump_json(Json{{"preparation_ticket", ticket}});
    EXPECT_EQ(post(testing::kSpeechmaticsActivatePath, activation).status, 200);
    // The first activation uses the ticket up, so the same body now finds nothing; the list below
    // holds the ticket once, without the second try.
    EXPECT_EQ(post(testing::kSpeechmaticsActivatePath, activation).status, 404);
    EXPECT_EQ(service_.realtime().activated_tickets(), std::vector<std::string>{ticket});
}

TEST_F(RealtimeSessionPaths, DeepgramSessions) {
    // Set before the request, since the answer carries this URL as it stands. The fields are read
    // from raw JSON here, not through the parser used for Speechmatics sessions.
    service_.realtime().set_deepgram_url("wss://api.deepgram.com/v1/listen?model=nova-3");
    const HttpAnswer answer = post(testing::kDeepgramSessionsPath, "{}", "key-1");
    ASSERT_EQ(answer.status, 200);
    const Json data = parse_json(answer.body).value().at("data");
    EXPECT_FALSE(data.at("id").get<std::string>().empty());
    EXPECT_EQ(data.at("realtime").at("url"), "wss://api.deepgram.com/v1/listen?model=nova-3");
    EXPECT_FALSE(data.at("realtime").at("token").get<std::string>().empty());
}

}  // namespace
}  // namespace quendle::macos
