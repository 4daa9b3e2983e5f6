/*
 * Builds the session request, then checks the service's JSON answer and turns it into a session
 * with its start message ready to send. parse_realtime_session_response drives the parsing: it
 * handles a nested refinement first, by calling itself on a response assembled in memory, and then
 * fills in the primary's own fields. The start message is built from the same "realtime" object,
 * with add_optional_keys completing its config in place. Parsing stops at the first error, so the
 * order of the checks decides which text the caller gets.
 */
#include "macos/realtime/realtime_config.h"

#include <algorithm>
#include <cmath>

#include "common/unicode.h"

namespace quendle::macos {
namespace {

constexpr char kMelia[] = "melia-1";

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> options) {
    return std::find(options.begin(), options.end(), value) != options.end();
}

// Accepts the null pointer that member returns for an absent key; the type test comes before
// get_ref, which would throw on a non-string.
bool nonblank_string(const Json* value) {
    return value && value->is_string() && !is_blank_unicode(value->get_ref<const std::string&>());
}

// Null means the key is absent or the value is no object. A key holding JSON null still yields a
// pointer, so "max_delay": null counts as present and is rejected. The pointer leads into the
// object and lives no longer than it does.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Folds an absent key and a value of the wrong type into one empty result; callers that must tell
// them apart use member first.
std::optional<std::string> string_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// The session's model: "model" when it is a string, else the default.
std::string model_of(const Json& realtime) {
    return string_member(realtime, "model").value_or("enhanced");
}

Err<std::string> fail(const char* message) {
    return make_err(std::string(message));
}

// The optional recognition keys, each checked on its own and then against
// the model, in the order the service's settings are documented.
Result<void, std::string> add_optional_keys(const Json& realtime, bool melia, SortedJson& config) {
    if (const Json* v = member(realtime, "max_delay")) {
        // Both ends of the range pass. The value is judged before the model, so a Melia session
        // with 50 gets the invalid-delay text and one with 2.0 the not-supported text.
        const bool valid = v->is_number() && std::isfinite(v->get<double>()) &&
                           v->get<double>() >= 0.1 && v->get<double>() <= 20.0;
        if (!valid) return fail("流式转写服务返回了无效延迟配置");
        if (melia) return fail("Melia 流式转写不支持 max_delay");
        config["max_delay"] = v->get<double>();
    }
    if (const Json* v = member(realtime, "max_delay_mode")) {
        if (!v->is_string() || !is_one_of(v->get_ref<const std::string&>(), {"fixed", "flexible"}))
            return fail("流式转写服务返回了无效延迟模式");
        if (melia) return fail("Melia 流式转写不支持 max_delay_mode");
        config["max_delay_mode"] = SortedJson(*v);
    }
    if (const Json* v = member(realtime, "language_hints")) {
        // An empty array passes, since all_of holds when there are no elements; a single blank or
        // non-string hint rejects the whole list.
        const bool valid = v->is_array() && v->size() <= 55 &&
                           std::all_of(v->begin(), v->end(),
                                       [](const Json& hint) { return nonblank_string(&hint); });
        if (!valid) return fail("流式转写服务返回了无效语言提示");
        if (!melia) return fail("只有 Melia 流式转写支持语言提示");
        config["language_hints"] = SortedJson(*v);
    }
    if (const Json* v = member(realtime, "enable_entities")) {
        // One text covers both causes, so Melia fails here even with a proper boolean.
        if (melia || !v->is_boolean()) return fail("无效的流式实体格式配置");
        config["enable_entities"] = v->get<bool>();
    }
    if (const Json* v = member(realtime, "additional_vocab")) {
        if (!v->is_array()) return fail("流式转写服务返回了无效词表配置");
        if (melia) return fail("Melia 流式转写不支持自定义词表");
        config["additional_vocab"] = SortedJson(*v);
    }
    // Melia picks its output locale itself; the session keeps it as the
    // script applied locally instead.
    if (const Json* v = member(realtime, "output_locale"); v && !melia) {
        if (!v->is_string()) return fail("流式转写服务返回了无效输出语言配置");
        config["output_locale"] = SortedJson(*v);
    }
    return {};
}

// Step 4 of parsing: the refinement session streams to the primary's address
// with the primary's audio settings, so it is parsed from a copy that carries
// them.
Result<std::unique_ptr<SpeechmaticsRealtimeSession>, std::string> parse_refinement(
    const Json& data, const Json& realtime) {
    // at() would throw on an absent key; the caller has already found it. Its value may still be
    // of any type, hence the object test next.
    const Json& refinement = realtime.at("english_refinement");
    // Refusing a refinement inside the refinement keeps the recursion below to one level.
    const bool valid = refinement.is_object() && !refinement.contains("english_refinement") &&
                       string_member(refinement, "model") == "enhanced" &&
                       string_member(refinement, "language") == "en" &&
                       string_member(refinement, "transcript_format") == "spoken";
    if (!valid) return fail("无效的英文流式补强配置");
    Json copy = refinement;
    for (const char* key : {"url", "token"}) {
        // The primary's address and token replace whatever the refinement carried. If the primary
        // lacks one, the null written here fails the required-field check in the nested parse.
        const Json* primary = member(realtime, key);
        copy[key] = primary ? *primary : Json(nullptr);
    }
    for (const char* key : {"audio_format", "packet_ms"}) {
        // Copied only when the primary has the key; otherwise the refinement's own value, if there
        // is one, stays.
        if (const Json* primary = member(realtime, key)) copy[key] = *primary;
    }
    const Json* id = member(data, "id");
    const Json wrapped = {{"data", {{"id", id ? *id : Json(nullptr)}, {"realtime", copy}}}};
    // Going through the full parser holds the refinement to the same rules as a primary session
    // and builds its own start message.
    auto parsed = parse_realtime_session_response(dump_json(wrapped));
    if (!parsed) return make_err(std::move(parsed).error());
    auto session = std::make_unique<SpeechmaticsRealtimeSession>(std::move(parsed).value());
    session->reported_model = session->model;
    return session;
}

}  // namespace

// Written by hand because the unique_ptr member rules out a default copy. A new field must be
// added to this list too, or copies will silently lose it.
SpeechmaticsRealtimeSession::SpeechmaticsRealtimeSession(const SpeechmaticsRealtimeSession& other)
    : id(other.id),
      url(other.url),
      token(other.token),
      language(other.language),
      start_message(other.start_message),
      output_script(other.output_script),
      model(other.model),
      spoken(other.spoken),
      raw_audio(other.raw_audio),
      packet_bytes(other.packet_bytes),
      reported_model(other.reported_model),
      english_refinement(other.english_refinement ? std::make_unique<SpeechmaticsRealtimeSession>(
                                                        *other.english_refinement)
                                                  : nullptr) {}

SpeechmaticsRealtimeSession& SpeechmaticsRealtimeSession::operator=(
    const SpeechmaticsRealtimeSession& other) {
    // Copies into a temporary and then move-assigns it, so a throwing copy leaves the target
    // untouched, and assigning from this session's own refinement works.
    if (this != &other) *this = SpeechmaticsRealtimeSession(other);
    return *this;
}

// Keys depend on the language: "de" gives empty language_hints and profile "auto", "hi" gives
// enable_entities and max_delay 4, and "en" without terms gives the language alone.
RealtimeSessionRequest speechmatics_realtime_session_body(
    std::string_view language, const std::vector<std::string>& keyterms,
    const std::optional<std::string>& output_locale) {
    RealtimeSessionRequest body = {{"language", language}};
    if (is_one_of(language, {"fr", "hi"})) body["enable_entities"] = true;
    if (!keyterms.empty()) body["keyterms"] = keyterms;
    if (is_one_of(language, {"auto", "multi", "de", "pt", "hi-en"})) {
        body["language_hints"] =
            language == "hi-en" ? SortedJson::array({"hi", "en"}) : SortedJson::array();
    }
    // An integer here, unlike StartRecognition's floating-point "max_delay".
    if (language == "hi") body["max_delay"] = 4;
    const bool chinese_capable = is_one_of(language, {"auto", "multi", "zh", "cmn", "cmn_en"}) ||
                                 language.starts_with("zh-");
    // For other languages a given locale is dropped without an error: "zh-TW" keeps it, "en" does
    // not.
    if (output_locale && chinese_capable) body["output_locale"] = *output_locale;
    if (is_one_of(language, {"auto", "multi"})) body["profile"] = "dictation-stream-v1";
    if (is_one_of(language, {"de", "pt", "hi-en"})) body["profile"] = "auto";
    return body;
}

Result<std::string, std::string> speechmatics_realtime_start_message(const Json& realtime) {
    const Json* language = member(realtime, "language");
    if (!nonblank_string(language)) return fail("流式转写服务返回缺少语言配置");
    const std::string model = model_of(realtime);
    if (!is_one_of(model, {"standard", "enhanced", kMelia}))
        return fail("流式转写服务返回了无效模型配置");
    const bool melia = model == kMelia;
    if (melia && language->get_ref<const std::string&>() != "multi")
        return fail("Melia 流式转写必须使用 multi 语言配置");
    const Json* audio_format = member(realtime, "audio_format");
    if (audio_format && !audio_format->is_object()) return fail("流式转写服务返回了无效音频格式");

    // Only an explicit boolean false turns partials off; an absent or non-boolean value counts as
    // true.
    const Json* partials = member(realtime, "enable_partials");
    SortedJson config = {
        {"language", language->get<std::string>()},
        {"model", model},
        {"enable_partials", partials && partials->is_boolean() ? partials->get<bool>() : true}};
    auto optional = add_optional_keys(realtime, melia, config);
    if (!optional) return make_err(std::move(optional).error());
    // The audio format is passed on unchanged. Without one the type is "file", which agrees with
    // raw_audio staying false in the parsed session.
    const SortedJson message = {
        {"audio_format", audio_format ? SortedJson(*audio_format) : SortedJson{{"type", "file"}}},
        {"message", "StartRecognition"},
        {"transcription_config", std::move(config)}};
    return dump_json(message);
}

Result<SpeechmaticsRealtimeSession, std::string> parse_realtime_session_response(
    std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed) return fail("流式转写服务返回了无效响应");
    const Json& response = parsed.value();
    // A readable error message wins even when data is present; an error without a string message
    // falls through to the data checks.
    if (const Json* error = member(response, "error")) {
        if (auto message = string_member(*error, "message")) return make_err(*message);
    }
    const Json* data = member(response, "data");
    if (!data) return fail("流式转写服务返回缺少 data");
    const Json* realtime = member(*data, "realtime");
    if (!realtime) return fail("流式转写服务返回缺少实时配置");

    std::unique_ptr<SpeechmaticsRealtimeSession> refinement;
    // A broken refinement fails the whole answer, and its error comes before any about the
    // primary's own fields.
    if (member(*realtime, "english_refinement")) {
        auto parsed_refinement = parse_refinement(*data, *realtime);
        if (!parsed_refinement) return make_err(std::move(parsed_refinement).error());
        refinement = std::move(parsed_refinement).value();
    }

    SpeechmaticsRealtimeSession session;
    const std::pair<const Json*, const char*> required[] = {
        {member(*data, "id"), "转写 ID"},
        {member(*realtime, "url"), "连接地址"},
        {member(*realtime, "token"), "临时凭证"},
        {member(*realtime, "language"), "语言配置"},
    };
    // Reports the first missing, blank or non-string field in this order. The reads below rely on
    // it having passed.
    for (const auto& [value, label] : required) {
        if (!nonblank_string(value)) return make_err(std::string("流式转写服务返回缺少") + label);
    }
    session.id = required[0].first->get<std::string>();
    session.url = required[1].first->get<std::string>();
    session.token = required[2].first->get<std::string>();
    session.language = required[3].first->get<std::string>();

    auto start = speechmatics_realtime_start_message(*realtime);
    if (!start) return make_err(std::move(start).error());
    session.start_message = std::move(start).value();

    session.model = model_of(*realtime);
    // The key's mere presence decides: an output_script of null leaves the script empty and blocks
    // the Melia fallback to output_locale.
    if (member(*realtime, "output_script")) {
        session.output_script = string_member(*realtime, "output_script");
    } else if (session.model == kMelia) {
        session.output_script = string_member(*realtime, "output_locale");
    }
    session.spoken = string_member(*realtime, "transcript_format") == "spoken";
    const Json* audio_format = member(*realtime, "audio_format");
    session.raw_audio = audio_format && string_member(*audio_format, "type") == "raw";
    if (const Json* packet_ms = member(*realtime, "packet_ms")) {
        const auto ms = json_exact_u64(*packet_ms);
        // The bounds also keep the product small: 100 ms gives 3200 bytes, the maximum 64000.
        // Without the key the default of 1280 stands, equal to 40 ms.
        if (!ms || *ms < 10 || *ms > 2000) return fail("无效的语音包长度配置");
        session.packet_bytes = *ms * 32;
    }
    // Stays empty for a session without a refinement; the refinement itself reports its own model.
    if (refinement) session.reported_model = kMelia;
    session.english_refinement = std::move(refinement);
    return session;
}

}  // namespace quendle::macos
