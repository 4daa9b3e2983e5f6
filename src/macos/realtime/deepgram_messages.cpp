// What Deepgram and the maker's service say to the Deepgram worker: the
// session answer, and the messages of the realtime stream.
#include <algorithm>

#include "common/unicode.h"
#include "macos/realtime/deepgram_realtime.h"
#include "macos/realtime/realtime_feed.h"

namespace quendle::macos {
namespace {

using speech_socket::WsMessage;

// Shared start of the missing-field errors; the field's label is appended, so an absent token
// reads as this text followed by 临时凭证.
constexpr char kMissing[] = "Deepgram 流式服务返回缺少";

// The first alternative of a Results message's channel; null when there is none.
const Json* first_alternative(const Json& message) {
    // The array and emptiness checks have to come before front(), which is undefined on an empty
    // array.
    const Json* alternatives = json_member_at(message, {"channel", "alternatives"});
    if (!alternatives || !alternatives->is_array() || alternatives->empty()) return nullptr;
    return &alternatives->front();
}

// Keeps the order of arrival, which matters because the worker reports the front entry as the
// language code. With "en" in the list, " en " adds nothing, while "EN" would be a second entry
// because the comparison is case-sensitive.
void add_language(std::vector<std::string>& languages, const std::string& tag) {
    std::string trimmed = trim_unicode_whitespace(tag);
    if (trimmed.empty() || std::ranges::find(languages, trimmed) != languages.end()) return;
    languages.push_back(std::move(trimmed));
}

}  // namespace

Result<DeepgramRealtimeSession, std::string> parse_deepgram_realtime_session_response(
    std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed) return make_err(std::string("Deepgram 流式服务返回了无效响应"));
    const Json& answer = parsed.value();
    // An error message from the service wins over the check for data, so the caller gets the
    // service's own words and not "missing data".
    if (auto message = json_string_at(answer, {"error", "message"})) return make_err(*message);
    const Json* data = json_member_at(answer, {"data"});
    if (!data) return make_err(std::string("Deepgram 流式服务返回缺少 data"));
    // Blank values are refused, but a value is kept exactly as it came.
    auto field = [&](std::initializer_list<std::string_view> keys,
                     const char* label) -> Result<std::string, std::string> {
        auto value = json_string_at(*data, keys);
        if (!value || is_blank_unicode(*value)) return make_err(std::string(kMissing) + label);
        return std::move(*value);
    };
    // The fields are checked in turn and the first bad one names the error: with both address and
    // token absent, only the address is reported.
    auto id = field({"id"}, "转写 ID");
    if (!id) return make_err(std::move(id).error());
    auto url = field({"realtime", "url"}, "连接地址");
    if (!url) return make_err(std::move(url).error());
    auto token = field({"realtime", "token"}, "临时凭证");
    if (!token) return make_err(std::move(token).error());
    return DeepgramRealtimeSession{std::move(id).value(), std::move(url).value(),
                                   std::move(token).value()};
}

void collect_deepgram_languages(const Json& message, std::vector<std::string>& languages) {
    // Metadata tags are added before word tags, so on an empty list a metadata tag takes the front
    // place when both are present.
    if (const Json* tags = json_member_at(message, {"metadata", "languages"});
        tags && tags->is_array()) {
        for (const auto& tag : *tags)
            if (tag.is_string()) add_language(languages, tag.get<std::string>());
    }
    const Json* alternative = first_alternative(message);
    const Json* words = alternative ? json_member_at(*alternative, {"words"}) : nullptr;
    if (!words || !words->is_array()) return;
    for (const auto& word : *words) {
        if (auto tag = json_string_at(word, {"language"})) add_language(languages, *tag);
    }
}

// Folds one message into the state and returns a label for the read loops. Invalid JSON and an
// Error message are failures; a message without a type, or with one not handled here, is just
// "other" and does not end the recording.
Result<std::string, std::string> handle_deepgram_realtime_message(
    std::string_view text, RealtimeRecognitionState& state, std::vector<std::string>& languages) {
    auto parsed = parse_json(text);
    if (!parsed) return make_err(std::string("Deepgram 返回了无效消息"));
    const Json& message = parsed.value();
    const auto type = json_string_at(message, {"type"});
    if (!type) return std::string("other");
    if (*type == "Error") {
        // The description is preferred to the message, and the fixed text below serves when
        // neither is there.
        for (const char* key : {"description", "message"}) {
            if (auto reason = json_string_at(message, {key})) return make_err(std::move(*reason));
        }
        return make_err(std::string("Deepgram realtime transcription failed"));
    }
    if (*type == "Metadata") return std::string("done");
    if (*type != "Results") return std::string("other");

    const Json* alternative = first_alternative(message);
    const std::optional<std::string> transcript =
        alternative ? json_string_at(*alternative, {"transcript"}) : std::nullopt;
    // Only is_final decides; Deepgram's speech_final flag marks pauses, not text.
    const Json* is_final = json_member_at(message, {"is_final"});
    if (is_final && is_final->is_boolean() && is_final->get<bool>()) {
        // Languages are taken from final results alone, so a tag that appears only in a partial
        // never enters the list.
        collect_deepgram_languages(message, languages);
        if (transcript) join_realtime_transcript(state.final_transcript, *transcript);
        // The final result supersedes the partial, so it is cleared even if this message had no
        // transcript.
        state.partial_transcript.clear();
        return std::string("transcript");
    }
    // A partial replaces the one before it and is not joined to it: "hel" followed by "hello wor"
    // leaves "hello wor". A missing transcript leaves it empty.
    state.partial_transcript = trim_unicode_whitespace(transcript.value_or(""));
    return std::string("partial");
}

Result<std::optional<std::string>, std::string> read_deepgram_realtime_message(
    RealtimeSocket& socket, RealtimeRecognitionState& state, std::vector<std::string>& languages) {
    auto read = socket.read();
    if (!read) {
        // Silence within the read timeout is normal, so it is a success without a label and the
        // loops carry on; other read errors end the stream.
        if (realtime_timeout(read.error())) return std::optional<std::string>();
        return make_err("Deepgram realtime connection failed: " +
                        speech_socket::safe_error(read.error()));
    }
    const WsMessage& message = read.value();
    // The streaming loop passes over this label, while the wait after CloseStream takes it as the
    // end.
    if (message.kind == WsMessage::Kind::close) return std::optional<std::string>("done");
    if (message.kind != WsMessage::Kind::text) return std::optional<std::string>("other");
    auto kind = handle_deepgram_realtime_message(message.data, state, languages);
    if (!kind) return make_err(std::move(kind).error());
    return std::optional<std::string>(std::move(kind).value());
}

}  // namespace quendle::macos
