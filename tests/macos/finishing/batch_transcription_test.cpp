#include "macos/finishing/batch_transcription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "common/encoding.h"
#include "desktop_auth/profile.h"
#include "support/desktop_client_harness.h"

namespace quendle::macos {
namespace {

using config::DictationProvider;
using dictation_state::Coded;
using testing::FormPart;
using testing::kServerId;

// Errors are compared through their whole JSON text, so a mismatch prints both sides in readable
// form.
std::string text_of(const Coded& c) {
    return dump_json(c.to_json());
}

TEST(BatchWire, UploadUrlByProvider) {
    struct Case {
        const char* name;
        const char* base;
        DictationProvider provider;
        const char* url;
    };
    const Case cases[] = {
        {"speechmatics", "https://s.example", DictationProvider::speechmatics,
         "https://s.example/v1/audio/speechmatics/transcriptions"},
        {"speechmatics streaming", "https://s.example", DictationProvider::speechmatics_streaming,
         "https://s.example/v1/audio/speechmatics/transcriptions"},
        {"whisper", "https://s.example", DictationProvider::whisper,
         "https://s.example/v1/audio/whisper/transcriptions"},
        {"deepgram, the service's spelling", "https://s.example", DictationProvider::deepgram,
         "https://s.example/v1/audio/deepgram/transcripitons"},
        {"deepgram streaming", "https://s.example", DictationProvider::deepgram_streaming,
         "https://s.example/v1/audio/deepgram/transcripitons"},
        {"trailing slashes dropped", "https://s.example/api//", DictationProvider::deepgram,
         "https://s.example/api/v1/audio/deepgram/transcripitons"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(native_transcription_url(c.base, c.provider), c.url) << c.name;
}

// The language is sent in every case, with "hi-en" turned into "auto". The profile depends on the
// provider: "dictation-v2" for speechmatics, "dictation-v1" for deepgram and none for whisper. An
// output locale needs three things at once: a speechmatics provider, a locale to send, and "zh" or
// "auto" as the language.
TEST(BatchWire, FieldsByProviderLanguageAndLocale) {
    // Rows that must not send a locale still pass this one in, so its absence from their fields
    // comes from the rule and not from a missing input.
    const std::optional<std::string> hant = "cmn-Hant";
    struct Case {
        const char* name;
        DictationProvider provider;
        const char* language;
        std::optional<std::string> locale;
        FormFields fields;
    };
    // The "auto" and "hi-en" rows belong together. Both send "auto", yet only the first gets a
    // locale, so the choice has to be made on the language as given and not on the value that is
    // sent.
    const Case cases[] = {
        {"whisper: language only", DictationProvider::whisper, "zh", hant, {{"language", "zh"}}},
        {"speechmatics, zh, a locale",
         DictationProvider::speechmatics,
         "zh",
         hant,
         {{"language", "zh"}, {"profile", "dictation-v2"}, {"output_locale", "cmn-Hant"}}},
        {"speechmatics streaming, auto, a locale",
         DictationProvider::speechmatics_streaming,
         "auto",
         std::string("cmn-Hans"),
         {{"language", "auto"}, {"profile", "dictation-v2"}, {"output_locale", "cmn-Hans"}}},
        {"speechmatics, zh, no locale",
         DictationProvider::speechmatics,
         "zh",
         std::nullopt,
         {{"language", "zh"}, {"profile", "dictation-v2"}}},
        {"speechmatics, en: no locale",
         DictationProvider::speechmatics,
         "en",
         hant,
         {{"language", "en"}, {"profile", "dictation-v2"}}},
        {"hi-en is sent as auto and never gets a locale",
         DictationProvider::speechmatics,
         "hi-en",
         hant,
         {{"language", "auto"}, {"profile", "dictation-v2"}}},
        {"deepgram, zh: no locale",
         DictationProvider::deepgram,
         "zh",
         hant,
         {{"language", "zh"}, {"profile", "dictation-v1"}}},
        {"deepgram streaming",
         DictationProvider::deepgram_streaming,
         "de",
         std::nullopt,
         {{"language", "de"}, {"profile", "dictation-v1"}}},
        {"whisper, hi-en", DictationProvider::whisper, "hi-en", hant, {{"language", "auto"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dictation_batch_fields(c.provider, c.language, c.locale), c.fields) << c.name;
}

// The text and the language code are trimmed, while the id and the model are kept as they came. An
// id of spaces alone still counts as missing, although " t1 " keeps its spaces. A blank language
// code becomes absent, but an empty model stays an empty string.
TEST(BatchWire, AnswerParsing) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<NativeTranscription> transcription;
        // Read only when no transcription is expected, so the completed rows leave it at its
        // default.
        Coded error;
    };
    // These failures share one code and differ only in the reason, which makes the reason the part
    // that each row really tests.
    auto server = [](const char* reason) { return Coded("server").with("reason", reason); };
    // An error member rejects the answer by its mere presence: the row with a null error also
    // carries complete data and still fails. Any status other than the string "completed" means
    // pending, even when it is missing or a number. In the last row the doubled backslashes leave
    // the escapes to the JSON parser, and the decoded text, made of U+3000 and ordinary white
    // space, gives no_speech and not a server error.
    const Case cases[] = {
        {"completed",
         R"({"data":{"status":"completed","id":"t1","original_text":"  hello  ",)"
         R"("language_code":" en ","model":"m2"}})",
         NativeTranscription{"t1", "hello", {}, "en", "m2"},
         {}},
        {"id kept with its spaces, no language or model",
         R"({"data":{"status":"completed","id":" t1 ","original_text":"hi"}})",
         NativeTranscription{" t1 ", "hi", {}, std::nullopt, std::nullopt},
         {}},
        {"blank language code absent, empty model present",
         R"({"data":{"status":"completed","id":"t","original_text":"hi","language_code":"  ",)"
         R"("model":""}})",
         NativeTranscription{"t", "hi", {}, std::nullopt, ""},
         {}},
        {"a language code of another type is absent",
         R"({"data":{"status":"completed","id":"t","original_text":"hi","language_code":5}})",
         NativeTranscription{"t", "hi", {}, std::nullopt, std::nullopt},
         {}},
        {"not JSON", "<html>", std::nullopt, server("invalid_response")},
        {"an error member, even null",
         R"({"error":null,"data":{"status":"completed","id":"t","original_text":"hi"}})",
         std::nullopt, server("rejected")},
        {"no data", R"({"ok":true})", std::nullopt, server("invalid_response")},
        {"not an object", R"([1])", std::nullopt, server("invalid_response")},
        {"status processing", R"({"data":{"status":"processing","id":"t","original_text":"hi"}})",
         std::nullopt, server("pending")},
        {"status missing", R"({"data":{"id":"t","original_text":"hi"}})", std::nullopt,
         server("pending")},
        {"status of another type", R"({"data":{"status":1,"id":"t","original_text":"hi"}})",
         std::nullopt, server("pending")},
        {"id of spaces", R"({"data":{"status":"completed","id":"   ","original_text":"hi"}})",
         std::nullopt, server("missing_id")},
        {"id a number", R"({"data":{"status":"completed","id":7,"original_text":"hi"}})",
         std::nullopt, server("missing_id")},
        {"text missing", R"({"data":{"status":"completed","id":"t"}})", std::nullopt,
         server("invalid_response")},
        {"text of another type", R"({"data":{"status":"completed","id":"t","original_text":1}})",
         std::nullopt, server("invalid_response")},
        {"text of white space only",
         "{\"data\":{\"status\":\"completed\",\"id\":\"t\",\"original_text\":\" \\u3000\\n\"}}",
         std::nullopt, Coded("no_speech")},
    };
    for (const auto& c : cases) {
        auto parsed = parse_native_transcription_response(c.body);
        if (c.transcription) {
            // ASSERT ends the whole test here, because value() below needs a successful parse. The
            // message is evaluated only on failure, so error() is not called on a good result.
            ASSERT_TRUE(parsed) << c.name << ": " << text_of(parsed.error());
            EXPECT_EQ(parsed.value(), *c.transcription) << c.name;
        } else {
            ASSERT_FALSE(parsed) << c.name;
            EXPECT_EQ(text_of(parsed.error()), text_of(c.error)) << c.name;
        }
    }
}

// Only status 422 together with the code NO_SPEECH means no speech. The same code under 400 and
// another code under 422 both stay server errors that carry the status as text. A body that cannot
// be parsed does not matter, since the status alone is enough for that error.
TEST(BatchWire, ErrorAnswerMapping) {
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string body;
        Coded error;
    };
    const Case cases[] = {
        {"422 no speech", 422, R"({"error":{"code":"NO_SPEECH"}})", Coded("no_speech")},
        {"422 another code", 422, R"({"error":{"code":"TOO_LONG"}})",
         Coded("server").with("status", "422")},
        {"409 another code", 409, R"({"error":{"code":"CONFLICT"}})",
         Coded("server").with("status", "409")},
        {"500 unreadable body", 500, "oops", Coded("server").with("status", "500")},
        {"NO_SPEECH under another status", 400, R"({"error":{"code":"NO_SPEECH"}})",
         Coded("server").with("status", "400")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(native_transcription_error(c.status, c.body)), text_of(c.error))
            << c.name;
}

// The two questions are separate: recovery asks whether to send the same upload again, busy
// whether the service reports the transcription as in progress. No row answers yes to both.
TEST(BatchWire, BusyAndRecoveryResends) {
    const std::string processing = R"({"data":{"status":"processing"}})";
    const std::string busy = R"({"error":{"code":"TRANSCRIPTION_IN_PROGRESS"}})";
    struct Case {
        const char* name;
        // Each row has either a status, for an answer that arrived, or an error code, for a
        // request that got none.
        std::optional<std::uint16_t> status;
        std::string body;
        std::optional<std::string> error_code;
        // Counts the resends already made, from zero. A network failure allows attempts 0 and 1,
        // which is two resends. A 202 with status "processing" allows attempts 0 to 7, which is
        // eight.
        std::uint32_t attempt;
        bool recovery;
        bool busy;
    };
    // Status and body must match as a pair. The processing body counts under 202 but not under
    // 200, and the in-progress code means busy under 409 but not under 423. The bare words without
    // JSON around them count for nothing.
    const Case cases[] = {
        {"network, first resend", std::nullopt, "", "network_unavailable", 0, true, false},
        {"network, second resend", std::nullopt, "", "network_unavailable", 1, true, false},
        {"network, no third", std::nullopt, "", "network_unavailable", 2, false, false},
        {"another request error", std::nullopt, "", "invalid_response", 0, false, false},
        {"202 processing", 202, processing, std::nullopt, 0, true, false},
        {"202 processing, 8th resend", 202, processing, std::nullopt, 7, true, false},
        {"202 processing, no 9th", 202, processing, std::nullopt, 8, false, false},
        {"202 another status", 202, R"({"data":{"status":"queued"}})", std::nullopt, 0, false,
         false},
        {"202 unparsable", 202, "processing", std::nullopt, 0, false, false},
        {"200 processing", 200, processing, std::nullopt, 0, false, false},
        {"409 in progress", 409, busy, std::nullopt, 0, false, true},
        {"409 another code", 409, R"({"error":{"code":"CONFLICT"}})", std::nullopt, 0, false,
         false},
        {"409 unparsable", 409, "TRANSCRIPTION_IN_PROGRESS", std::nullopt, 0, false, false},
        {"423 in progress", 423, busy, std::nullopt, 0, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transcription_recovery_retry(c.status, c.body, c.error_code, c.attempt),
                  c.recovery)
            << c.name;
        // The busy check takes a plain status, so rows without an answer have nothing to pass, and
        // reading their empty optional would be undefined.
        if (c.status) {
            EXPECT_EQ(transcription_busy(*c.status, c.body), c.busy) << c.name;
        }
    }
}

// The lower limit is inclusive: 299 ms is too short and 300 ms passes. Missing audio takes
// precedence over a short duration, so 10 ms with no bytes reports device_unavailable with the
// reason no_audio and not too_short.
TEST(BatchWire, RecordingValidation) {
    struct Case {
        const char* name;
        std::uint64_t duration_ms;
        std::uint64_t usable_bytes;
        std::optional<Coded> error;
    };
    const Case cases[] = {
        {"299 ms with audio", 299, 4000, Coded("too_short")},
        {"300 ms with audio", 300, 4000, std::nullopt},
        {"no usable bytes", 60'000, 0, Coded("device_unavailable").with("reason", "no_audio")},
        {"no bytes and too short", 10, 0, Coded("device_unavailable").with("reason", "no_audio")},
    };
    for (const auto& c : cases) {
        auto error = native_recording_validation_error(c.duration_ms, c.usable_bytes);
        // Compares presence first, so that an unexpected error and a missing one both fail. The
        // texts are compared only when both sides exist.
        EXPECT_EQ(error.has_value(), c.error.has_value()) << c.name;
        if (error && c.error) {
            EXPECT_EQ(text_of(*error), text_of(*c.error)) << c.name;
        }
    }
}

// All eight calls pass the same producer and number, so the arguments alone cannot make the keys
// differ. Half of them run while the random source fails, and even then each key must be new and
// keep its format.
TEST(BatchWire, IdempotencyKeysAreUniqueHexEvenWithoutRandomness) {
    // Accepts lower-case digits only; an upper-case letter fails the check just as a wrong length
    // does.
    auto hex32 = [](const std::string& key) {
        return key.size() == 32 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    // One set collects the keys of both rounds. A repeat within a round or between them is dropped
    // on insert and leaves fewer than eight.
    std::set<std::string> keys;
    for (int i = 0; i < 4; ++i) keys.insert(dictation_idempotency_key("producer", 1));
    {
        // Lives only to the end of this block, so the failure is confined to the second round of
        // keys.
        ScopedFailingRandomSource failing;
        for (int i = 0; i < 4; ++i) keys.insert(dictation_idempotency_key("producer", 1));
    }
    EXPECT_EQ(keys.size(), 8u);
    for (const auto& key : keys) EXPECT_TRUE(hex32(key)) << key;
}

// An upload through the authorized request to the stand-in.
class BatchUploadWire : public ::testing::Test {
  protected:
    // The members are built before this body runs, so the harness is ready to store the session
    // that send() uses later.
    BatchUploadWire() { session = h.store_session(); }

    // Builds an upload that differs between tests only in provider and language. The locale is
    // always offered, and it is left to the field rules to drop it where it does not belong.
    BatchUpload upload(DictationProvider provider, std::string language) {
        BatchUpload u;
        u.audio_path = audio;
        u.provider = provider;
        u.language = std::move(language);
        // The extra slash makes each upload depend on the URL function dropping it; otherwise the
        // path would start with two slashes and miss the one the tests look up.
        u.url = native_transcription_url(desktop_auth::built_in_service_origin() + "/", provider);
        u.idempotency_key = key;
        u.output_locale = [] { return std::optional<std::string>("cmn-Hant"); };
        return u;
    }
    // Uses the ids of the stored session and gives no fallback token, so the bearer has to come
    // from that session.
    Result<desktop_auth::NativeHttpResponse, desktop_auth::Error> send(
        const desktop_auth::NativeRequestBuilder& builder) {
        return desktop_auth::send_authorized_request(
            kServerId, std::nullopt, session.local_scope_id, session.session_id, builder);
    }

    // Must stay above audio, whose initializer reads data_dir. Members are initialized in the
    // order of their declaration.
    testing::DesktopClientHarness h;
    desktop_auth::StoredDesktopSessionV2 session;
    const std::string audio = h.data_dir / "recording";
    // Every byte value, so nothing in the file may be altered on the way.
    const std::string bytes = [] {
        std::string b;
        // As 7 and 256 have no common factor, any 256 steps in a row give each byte value once,
        // and 3000 steps go round more than eleven times. For example, i = 37 gives 259 % 256 = 3.
        for (int i = 0; i < 3000; ++i) b += static_cast<char>(i * 7 % 256);
        // The tail looks like the start of a multipart delimiter, which must still arrive as file
        // content and not end the part early.
        return b + "\r\n--";
    }();
    // Made once for each fixture, so all uploads within a test share it.
    const std::string key = dictation_idempotency_key("producer", 5);
};

// The same bytes go out under each provider, although they are no real audio. File name and
// content type therefore follow from the provider and not from the content. The vectors are
// compared in order, so the file must come first and the fields after it in the order listed.
TEST_F(BatchUploadWire, PartsInOrderAndTheHeaderSet) {
    std::ofstream(audio, std::ios::binary) << bytes;
    struct Case {
        const char* name;
        DictationProvider provider;
        const char* path;
        std::vector<FormPart> parts;
    };
    const Case cases[] = {
        {"speechmatics: an M4A with language, profile and locale",
         DictationProvider::speechmatics,
         testing::kSpeechmaticsBatchPath,
         {{"file", "dictation.m4a", "audio/mp4", bytes},
          {"language", std::nullopt, std::nullopt, "zh"},
          {"profile", std::nullopt, std::nullopt, "dictation-v2"},
          {"output_locale", std::nullopt, std::nullopt, "cmn-Hant"}}},
        {"deepgram streaming: a WAV",
         DictationProvider::deepgram_streaming,
         testing::kDeepgramBatchPath,
         {{"file", "dictation.wav", "audio/wav", bytes},
          {"language", std::nullopt, std::nullopt, "zh"},
          {"profile", std::nullopt, std::nullopt, "dictation-v1"}}},
        {"whisper: file and language",
         DictationProvider::whisper,
         testing::kWhisperBatchPath,
         {{"file", "dictation.m4a", "audio/mp4", bytes},
          {"language", std::nullopt, std::nullopt, "zh"}}},
    };
    for (const auto& c : cases) {
        auto sent = send(build_batch_transcription_request(upload(c.provider, "zh")));
        ASSERT_TRUE(sent) << c.name << ": " << sent.error().to_string();
        EXPECT_EQ(sent.value().status, 200) << c.name;
        auto seen = h.service.requests(c.path);
        // One request is right in each round because the three cases use different paths.
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].method, "POST") << c.name;
        EXPECT_EQ(testing::parse_multipart(seen[0]), c.parts) << c.name;
        std::vector<std::string> names;
        for (const auto& [name, value] : seen[0].headers) names.push_back(name);
        std::sort(names.begin(), names.end());
        // The list is exact, so an additional header fails the test as much as a missing one.
        // Sorting takes the order of arrival out of the comparison.
        EXPECT_EQ(names, (std::vector<std::string>{"accept", "authorization", "content-length",
                                                   "content-type", "host", "idempotency-key"}))
            << c.name;
        EXPECT_EQ(seen[0].header("accept"), "application/json") << c.name;
        EXPECT_EQ(seen[0].header("idempotency-key"), key) << c.name;
        EXPECT_EQ(seen[0].bearer(), session.access_token) << c.name;
    }
}

// The builder is made once, before the recording exists, and used for both sends. This works only
// if the file is opened while a request is being built, not when the builder is created.
TEST_F(BatchUploadWire, EveryAttemptReadsTheFileAgainUnderTheSameKey) {
    h.service.transcription().set_transcript("  spoken words ");
    auto builder = build_batch_transcription_request(upload(DictationProvider::speechmatics, "en"));
    std::ofstream(audio, std::ios::binary) << "first";
    auto first = send(builder);
    // The temporary stream closes at the end of the statement, so the new content is on disk
    // before the next send.
    std::ofstream(audio, std::ios::binary | std::ios::trunc) << "second";
    auto second = send(builder);
    ASSERT_TRUE(first && second);
    auto seen = h.service.requests(testing::kSpeechmaticsBatchPath);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(testing::parse_multipart(seen[0])->front().bytes, "first");
    EXPECT_EQ(testing::parse_multipart(seen[1])->front().bytes, "second");
    EXPECT_EQ(seen[1].header("idempotency-key"), key);
    auto one = parse_native_transcription_response(first.value().body);
    auto two = parse_native_transcription_response(second.value().body);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one.value().id, h.service.transcription().transcription_id(key));
    EXPECT_EQ(one.value().id, two.value().id) << "one transcription per key";
    EXPECT_EQ(one.value().text, "spoken words");
}

// The first round has no file at all. The second has a symbolic link to a readable file, which
// must be refused in the same way: the link itself is the reason, not its target.
TEST_F(BatchUploadWire, AnUnreadableRecordingSendsNothing) {
    for (bool link : {false, true}) {
        std::filesystem::remove(audio);
        if (link) {
            std::ofstream(h.data_dir / "elsewhere") << "audio";
            std::filesystem::create_symlink(h.data_dir / "elsewhere", audio);
        }
        auto sent =
            send(build_batch_transcription_request(upload(DictationProvider::whisper, "en")));
        ASSERT_FALSE(sent) << link;
        EXPECT_EQ(sent.error().code(), "invalid_request") << link;
        EXPECT_EQ(sent.error().message(), kUnreadableAudio) << link;
    }
    // Checked after both rounds, to show that the refusal comes before anything reaches the
    // service and is not an answer from it.
    EXPECT_TRUE(h.service.requests(testing::kWhisperBatchPath).empty());
}

TEST_F(BatchUploadWire, TheStandInChecksTheBearer) {
    std::ofstream(audio, std::ios::binary) << bytes;
    h.service.transcription().accept_token("legacy-token");
    auto builder = build_batch_transcription_request(upload(DictationProvider::whisper, "en"));
    // A server id without a website profile sends the fallback token as it is.
    for (auto [token, status] : {std::pair{"legacy-token", 200}, std::pair{"not-a-token", 401}}) {
        auto sent = desktop_auth::send_authorized_request("legacy", std::string(token),
                                                          std::nullopt, std::nullopt, builder);
        // A 401 is still an answer, so sending succeeds for both tokens and only the status tells
        // them apart.
        ASSERT_TRUE(sent) << token << ": " << sent.error().to_string();
        EXPECT_EQ(sent.value().status, status) << token;
    }
}

}  // namespace
}  // namespace quendle::macos
