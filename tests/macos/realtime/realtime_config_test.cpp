/*
 * Pins down, as exact text, the request body built for each language and the session or refusal
 * parsed from the service's reply. Replies are assembled in layers: a minimal valid object,
 * changes laid over it, then the envelope with the id, so a row states just what differs from a
 * reply that parses. The tables share no state between rows, and each failure prints its row's
 * name. Several refusal rows hold two faults at once and so also fix the order in which the parser
 * checks things.
 */
#include "macos/realtime/realtime_config.h"

#include <gtest/gtest.h>

namespace quendle::macos {
namespace {

// A session response around the "realtime" object.
std::string response(const Json& realtime, const Json& id = "tr_1") {
    // The id is Json rather than a string, so a row can put in a value of any type; the rows here
    // use a blank one and one with a leading space.
    return dump_json(Json{{"data", {{"id", id}, {"realtime", realtime}}}});
}

// The smallest "realtime" object that parses, with `changes` applied
// (a null value removes the key).
Json realtime(const Json& changes = Json::object()) {
    // With nothing but these three keys the parser fills in the rest: model "enhanced", partials
    // on, audio of type "file" and packets of 1280 bytes, as the rows of DerivedFields show.
    Json r = {{"url", "wss://eu2.rt.speechmatics.com/v2"}, {"token", "tok"}, {"language", "en"}};
    for (const auto& [key, value] : changes.items()) {
        // Because null means removal here, a row that needs a real null in the reply has to assign
        // it after the object is built.
        if (value.is_null()) {
            r.erase(key);
        } else {
            r[key] = value;
        }
    }
    return r;
}

// Goes through realtime(), so its "multi" replaces the default "en" and the url and token are
// still filled in.
Json melia(const Json& changes = Json::object()) {
    Json c = {{"model", "melia-1"}, {"language", "multi"}};
    // A null is merely stored at this point; realtime() then sees it and erases the key. That is
    // how the row with {"url", nullptr} ends up with no url at all.
    for (const auto& [key, value] : changes.items()) c[key] = value;
    return realtime(c);
}

// Does not pass through realtime(), so it has no url or token of its own unless a row adds them,
// and a null change stays in the object as null.
Json refinement(const Json& changes = Json::object()) {
    Json r = {{"model", "enhanced"}, {"language", "en"}, {"transcript_format", "spoken"}};
    for (const auto& [key, value] : changes.items()) r[key] = value;
    return r;
}

TEST(RealtimeSessionBody, ByLanguage) {
    struct Case {
        const char* name;
        const char* language;
        // The order matters: terms must reach "keyterms" in the order given, not sorted.
        std::vector<std::string> terms;
        std::optional<std::string> locale;
        // Compared as serialized text, so the alphabetical key order and the form of numbers
        // count: a delay written as 4.0 instead of 4 would fail.
        const char* body;
    };
    // The language code is matched whole: "hi" gets entities and a delay, while "hi-en" gets hints
    // and a profile instead. The locale is passed on for "auto", "multi" and "zh-TW" but dropped
    // for "en", even though the caller supplied one.
    const Case cases[] = {
        {"english", "en", {}, std::nullopt, R"({"language":"en"})"},
        {"hindi keeps the integer delay",
         "hi",
         {},
         std::nullopt,
         R"({"enable_entities":true,"language":"hi","max_delay":4})"},
        {"hindi-english is not hindi",
         "hi-en",
         {},
         std::nullopt,
         R"({"language":"hi-en","language_hints":["hi","en"],"profile":"auto"})"},
        {"auto with a locale",
         "auto",
         {},
         "cmn-Hant",
         R"({"language":"auto","language_hints":[],"output_locale":"cmn-Hant","profile":"dictation-stream-v1"})"},
        {"french with terms in order",
         "fr",
         {"Zoé", "Anvers"},
         std::nullopt,
         R"({"enable_entities":true,"keyterms":["Zoé","Anvers"],"language":"fr"})"},
        {"german",
         "de",
         {},
         std::nullopt,
         R"({"language":"de","language_hints":[],"profile":"auto"})"},
        {"a locale is only for chinese-capable languages",
         "en",
         {},
         "cmn-Hans",
         R"({"language":"en"})"},
        {"a zh- code takes the locale",
         "zh-TW",
         {},
         "cmn-Hant",
         R"({"language":"zh-TW","output_locale":"cmn-Hant"})"},
        {"multi",
         "multi",
         {},
         "cmn-Hans",
         R"({"language":"multi","language_hints":[],"output_locale":"cmn-Hans","profile":"dictation-stream-v1"})"},
    };
    for (const auto& c : cases) {
        // A non-fatal check, so one wrong language does not hide the results of the rows after it.
        EXPECT_EQ(dump_json(speechmatics_realtime_session_body(c.language, c.terms, c.locale)),
                  c.body)
            << c.name;
    }
}

TEST(RealtimeSessionResponse, Refusals) {
    // melia() would drop a null change and the reply would then parse, so the null is assigned
    // afterwards. A present but null refinement is refused, unlike an absent one.
    Json with_null_refinement = melia();
    with_null_refinement["english_refinement"] = nullptr;
    // Every entry is the acceptable "en", so the refusal is due to the list as a whole, not to a
    // single bad entry as in the row with a blank hint.
    Json too_many_hints = Json::array();
    for (int i = 0; i < 56; ++i) too_many_hints.push_back("en");
    struct Case {
        const char* name;
        // Raw text rather than Json, so that a row can hold something that does not parse, such as
        // a lone brace.
        std::string body;
        const char* error;
    };
    // Where two rules apply, the expected text tells which comes first: melia-1 with a delay of 25
    // gets the range error, with a delay of 2 the unsupported one. An error object without a
    // message does not count as the service's message, so that reply fails for its lack of data. A
    // url inside the refinement does not make up for one missing from the primary. Packet lengths
    // of 9 and 2001 are refused while 10 and 2000 pass in DerivedFields, so both bounds are
    // inclusive.
    const Case cases[] = {
        {"the service's message wins over complete data",
         dump_json(Json{{"error", {{"message", "busy"}}},
                        {"data", {{"id", "tr_1"}, {"realtime", realtime()}}}}),
         "busy"},
        {"not JSON", "{", "流式转写服务返回了无效响应"},
        {"no data", R"({"error":{"code":"x"}})", "流式转写服务返回缺少 data"},
        {"no realtime", R"({"data":{"id":"tr_1"}})", "流式转写服务返回缺少实时配置"},
        {"null refinement", response(with_null_refinement), "无效的英文流式补强配置"},
        {"refinement in en-US",
         response(melia({{"english_refinement", refinement({{"language", "en-US"}})}})),
         "无效的英文流式补强配置"},
        {"nested refinement",
         response(
             melia({{"english_refinement", refinement({{"english_refinement", refinement()}})}})),
         "无效的英文流式补强配置"},
        {"refinement inherits a missing url",
         response(
             melia({{"url", nullptr}, {"english_refinement", refinement({{"url", "wss://x"}})}})),
         "流式转写服务返回缺少连接地址"},
        {"blank id", response(realtime(), "  "), "流式转写服务返回缺少转写 ID"},
        {"token not a string", response(realtime({{"token", 7}})), "流式转写服务返回缺少临时凭证"},
        {"blank language", response(realtime({{"language", " \t"}})),
         "流式转写服务返回缺少语言配置"},
        {"packet of 9 ms", response(realtime({{"packet_ms", 9}})), "无效的语音包长度配置"},
        {"packet of 2001 ms", response(realtime({{"packet_ms", 2001}})), "无效的语音包长度配置"},
        {"packet of 40.5 ms", response(realtime({{"packet_ms", 40.5}})), "无效的语音包长度配置"},
        {"unknown model", response(realtime({{"model", "whisper"}})),
         "流式转写服务返回了无效模型配置"},
        {"melia in english", response(realtime({{"model", "melia-1"}})),
         "Melia 流式转写必须使用 multi 语言配置"},
        {"melia with a delay", response(melia({{"max_delay", 2}})),
         "Melia 流式转写不支持 max_delay"},
        {"a delay of 25 s is invalid before the model rule", response(melia({{"max_delay", 25}})),
         "流式转写服务返回了无效延迟配置"},
        {"a delay below 0.1 s", response(realtime({{"max_delay", 0.05}})),
         "流式转写服务返回了无效延迟配置"},
        {"unknown delay mode", response(realtime({{"max_delay_mode", "auto"}})),
         "流式转写服务返回了无效延迟模式"},
        {"melia with a delay mode", response(melia({{"max_delay_mode", "fixed"}})),
         "Melia 流式转写不支持 max_delay_mode"},
        {"hints without melia", response(realtime({{"language_hints", {"en"}}})),
         "只有 Melia 流式转写支持语言提示"},
        {"a blank hint", response(melia({{"language_hints", {"en", " "}}})),
         "流式转写服务返回了无效语言提示"},
        {"56 hints", response(melia({{"language_hints", too_many_hints}})),
         "流式转写服务返回了无效语言提示"},
        {"melia with entities", response(melia({{"enable_entities", true}})),
         "无效的流式实体格式配置"},
        {"entities not a boolean", response(realtime({{"enable_entities", "yes"}})),
         "无效的流式实体格式配置"},
        {"vocabulary not an array", response(realtime({{"additional_vocab", Json::object()}})),
         "流式转写服务返回了无效词表配置"},
        {"melia with a vocabulary", response(melia({{"additional_vocab", Json::array()}})),
         "Melia 流式转写不支持自定义词表"},
        {"locale not a string", response(realtime({{"output_locale", 5}})),
         "流式转写服务返回了无效输出语言配置"},
        {"audio format not an object", response(realtime({{"audio_format", "raw"}})),
         "流式转写服务返回了无效音频格式"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_realtime_session_response(c.body);
        // Fatal, because the next line reads the error, which exists only when parsing failed.
        ASSERT_FALSE(parsed.ok()) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
}

TEST(RealtimeSessionResponse, GoldenStartRecognition) {
    // Sets the optional fields a model other than melia-1 may carry, many to values that differ
    // from the defaults, so a field that is ignored shows up in the checks below.
    const Json r = realtime(
        {{"model", "enhanced"},
         {"audio_format", {{"type", "raw"}, {"sample_rate", 16000}, {"encoding", "pcm_s16le"}}},
         {"packet_ms", 40},
         {"transcript_format", "spoken"},
         {"enable_partials", false},
         {"max_delay", 2},
         {"max_delay_mode", "flexible"},
         {"enable_entities", true},
         {"additional_vocab", {{{"sounds_like", {"kwendl"}}, {"content", "Quendle"}}}},
         {"output_locale", "en-GB"}});
    auto parsed = parse_realtime_session_response(response(r));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const auto& session = parsed.value();
    // The packet length and transcript format are absent from this message; they surface as
    // packet_bytes and spoken. The delay goes in as the integer 2 and comes out as 2.0, unlike the
    // request body, where an integer delay stays an integer.
    EXPECT_EQ(
        session.start_message,
        R"({"audio_format":{"encoding":"pcm_s16le","sample_rate":16000,"type":"raw"},)"
        R"("message":"StartRecognition","transcription_config":{"additional_vocab":)"
        R"([{"content":"Quendle","sounds_like":["kwendl"]}],"enable_entities":true,)"
        R"("enable_partials":false,"language":"en","max_delay":2.0,"max_delay_mode":"flexible",)"
        R"("model":"enhanced","output_locale":"en-GB"}})");
    EXPECT_EQ(session.id, "tr_1");
    EXPECT_EQ(session.url, "wss://eu2.rt.speechmatics.com/v2");
    EXPECT_EQ(session.token, "tok");
    EXPECT_EQ(session.model, "enhanced");
    EXPECT_TRUE(session.spoken);
    EXPECT_TRUE(session.raw_audio);
    // 16000 samples a second at 2 bytes each is 32 bytes per millisecond, and 40 ms of that is
    // 1280.
    EXPECT_EQ(session.packet_bytes, 1280u);
    // The locale went into the start message instead; it becomes the script just for melia-1.
    EXPECT_EQ(session.output_script, std::nullopt);
    // Stays empty without a refinement; when there is one, both sessions report their model.
    EXPECT_EQ(session.reported_model, std::nullopt);
    EXPECT_EQ(session.english_refinement, nullptr);
}

TEST(RealtimeSessionResponse, DerivedFields) {
    struct Case {
        const char* name;
        Json realtime;
        const char* start_message;  // "" when not checked
        std::optional<std::string> output_script;
        const char* model;
        // 32 bytes per millisecond: 10 ms gives 320 and 2000 ms gives 64000. A reply without a
        // length gets 1280, the same as 40 ms.
        std::uint64_t packet_bytes;
    };
    // Separates values that fall back from values that are refused. A model of 3 becomes the
    // default, though an unknown model name is an error; partials of "no" count as on, since they
    // are not a boolean. A numeric locale is ignored for melia-1 but refused for the other model.
    // With melia-1 the locale is also left out of the start message.
    const Case cases[] = {
        {"melia takes hints and keeps its locale as the script",
         melia({{"language_hints", {"en", "zh"}}, {"output_locale", "cmn-Hant"}}),
         R"({"audio_format":{"type":"file"},"message":"StartRecognition","transcription_config":)"
         R"({"enable_partials":true,"language":"multi","language_hints":["en","zh"],"model":"melia-1"}})",
         "cmn-Hant", "melia-1", 1280},
        {"an output script beats the locale",
         melia({{"output_script", "cmn-Hans"}, {"output_locale", "cmn-Hant"}}), "", "cmn-Hans",
         "melia-1", 1280},
        {"only melia falls back to the locale", realtime({{"output_locale", "cmn-Hant"}}), "",
         std::nullopt, "enhanced", 1280},
        {"partials not a boolean are on", realtime({{"enable_partials", "no"}}),
         R"({"audio_format":{"type":"file"},"message":"StartRecognition","transcription_config":)"
         R"({"enable_partials":true,"language":"en","model":"enhanced"}})",
         std::nullopt, "enhanced", 1280},
        {"a model that is no string is the default", realtime({{"model", 3}}), "", std::nullopt,
         "enhanced", 1280},
        {"packets of 2000 ms", realtime({{"packet_ms", 2000}}), "", std::nullopt, "enhanced",
         64000},
        {"packets of 10 ms", realtime({{"packet_ms", 10}}), "", std::nullopt, "enhanced", 320},
        {"a delay of 0.1 s", realtime({{"max_delay", 0.1}}),
         R"({"audio_format":{"type":"file"},"message":"StartRecognition","transcription_config":)"
         R"({"enable_partials":true,"language":"en","max_delay":0.1,"model":"enhanced"}})",
         std::nullopt, "enhanced", 1280},
        {"melia ignores a locale of any type", melia({{"output_locale", 5}}), "", std::nullopt,
         "melia-1", 1280},
    };
    for (const auto& c : cases) {
        auto parsed = parse_realtime_session_response(response(c.realtime));
        ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error();
        const auto& session = parsed.value();
        // Looks at the first character, which is the terminator for "", so the pointer itself must
        // not be null.
        if (*c.start_message) {
            EXPECT_EQ(session.start_message, c.start_message) << c.name;
        }
        EXPECT_EQ(session.output_script, c.output_script) << c.name;
        EXPECT_EQ(session.model, c.model) << c.name;
        EXPECT_EQ(session.packet_bytes, c.packet_bytes) << c.name;
    }
}

TEST(RealtimeSessionResponse, TextsKeepTheirSpaces) {
    // Surrounding spaces do not make a text blank, and they are not trimmed from the stored value
    // either; a wholly blank id is refused.
    auto parsed = parse_realtime_session_response(response(
        realtime({{"url", " wss://eu2.rt.speechmatics.com/v2 "}, {"token", " t "}}), " tr_1"));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().id, " tr_1");
    EXPECT_EQ(parsed.value().url, " wss://eu2.rt.speechmatics.com/v2 ");
    EXPECT_EQ(parsed.value().token, " t ");
}

TEST(RealtimeSessionResponse, EnglishRefinement) {
    struct Case {
        const char* name;
        Json primary_changes;
        std::uint64_t refinement_packet_bytes;
    };
    const Case cases[] = {
        {"keeps its own packets when the primary has none", Json::object(), 3200},
        {"takes the primary's packets", {{"packet_ms", 20}}, 640},
    };
    for (const auto& c : cases) {
        // The refinement carries its own url, token and audio format, each in conflict with the
        // primary's, so the checks below can tell inherited values from its own.
        Json primary =
            melia({{"audio_format", {{"type", "raw"}}},
                   {"english_refinement", refinement({{"url", "wss://elsewhere.example/v2"},
                                                      {"token", "own"},
                                                      {"packet_ms", 100},
                                                      {"audio_format", {{"type", "file"}}}})}});
        // Written straight into the finished object, so the refinement inside it keeps its 100 ms.
        // At 32 bytes per millisecond that is 3200 bytes, until the primary's 20 ms replaces it
        // with 640.
        for (const auto& [key, value] : c.primary_changes.items()) primary[key] = value;
        auto parsed = parse_realtime_session_response(response(primary));
        ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error();
        const auto& session = parsed.value();
        // Fatal, because the pointer is dereferenced on the next line.
        ASSERT_NE(session.english_refinement, nullptr) << c.name;
        const auto& english = *session.english_refinement;
        EXPECT_EQ(session.reported_model, "melia-1") << c.name;
        EXPECT_EQ(english.reported_model, "enhanced") << c.name;
        EXPECT_EQ(english.id, "tr_1") << c.name;
        EXPECT_EQ(english.url, "wss://eu2.rt.speechmatics.com/v2") << c.name;
        EXPECT_EQ(english.token, "tok") << c.name;
        EXPECT_TRUE(english.raw_audio) << c.name;
        // Comes from the refinement's own transcript format; the primary sets none.
        EXPECT_TRUE(english.spoken) << c.name;
        EXPECT_EQ(english.packet_bytes, c.refinement_packet_bytes) << c.name;

        // Copying a session must clone its refinement: the two pointers differ while the contents
        // match, so neither session depends on the other's lifetime.
        SpeechmaticsRealtimeSession copy = session;
        ASSERT_NE(copy.english_refinement, nullptr);
        EXPECT_NE(copy.english_refinement.get(), session.english_refinement.get());
        EXPECT_EQ(copy.english_refinement->start_message, english.start_message);
    }
}

}  // namespace
}  // namespace quendle::macos
