/*
 * Builds JSON messages of the Speechmatics and Deepgram realtime APIs and sets RealtimeStandIn up
 * to speak each one. A vendor class hands its base the host names and the predicates that
 * recognise the client's control messages, then installs a default script that answers with a
 * fixed transcript. The scripts are made of the same message builders, one namespace per vendor.
 */
#include "support/realtime_vendors.h"

#include <sstream>

namespace quendle::testing {
namespace {

// Invalid JSON, a non-object, a missing key and a value that is not a string all give an empty
// string, so a malformed client message matches no trigger.
std::string json_field(const std::string& text, const char* key) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed.value().is_object()) return {};
    auto it = parsed.value().find(key);
    return it != parsed.value().end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

namespace speechmatics {

std::string recognition_started() {
    return dump_json(Json{{"message", "RecognitionStarted"}, {"id", "sm-session"}});
}

std::string audio_added(std::uint64_t seq_no) {
    return dump_json(Json{{"message", "AudioAdded"}, {"seq_no", seq_no}});
}

std::string add_partial_transcript(const std::string& text) {
    return dump_json(Json{{"message", "AddPartialTranscript"},
                          {"metadata", {{"transcript", text}}},
                          {"results", Json::array()}});
}

std::string add_transcript(const std::string& text, const std::string& language) {
    // The text is split at whitespace into one result per word, each with an array of one
    // alternative. "hello world" gives two results, while metadata keeps the text as it was
    // passed.
    Json results = Json::array();
    std::istringstream words(text);
    for (std::string w; words >> w;) {
        results.push_back(
            Json{{"type", "word"}, {"alternatives", {{{"content", w}, {"language", language}}}}});
    }
    return dump_json(Json{
        {"message", "AddTranscript"}, {"metadata", {{"transcript", text}}}, {"results", results}});
}

std::string info(const std::string& type, const Json& fields) {
    Json message = {{"message", "Info"}, {"type", type}};
    // The fields are written last, so one named message or type replaces the value set above.
    for (const auto& [key, value] : fields.items()) message[key] = value;
    return dump_json(message);
}

std::string error(const std::string& type, const std::string& reason) {
    return dump_json(Json{{"message", "Error"}, {"type", type}, {"reason", reason}});
}

std::string end_of_transcript() {
    return dump_json(Json{{"message", "EndOfTranscript"}});
}

}  // namespace speechmatics

SpeechmaticsStandIn::SpeechmaticsStandIn(std::vector<std::string> host_names, std::string ca_name)
    : RealtimeStandIn(Options{std::move(host_names),
                              Protocol{[](const std::string& text) {
                                           return json_field(text, "message") == "StartRecognition";
                                       },
                                       [](const std::string& text) {
                                           return json_field(text, "message") == "EndOfStream";
                                       },
                                       [](std::uint64_t count) -> std::optional<std::string> {
                                           return speechmatics::audio_added(count);
                                       }},
                              std::move(ca_name)}) {
    // The accept thread already runs here, but port() can be asked only once the object is built,
    // so the default is in place before a client knows where to connect.
    set_default_script(transcribing("hello world"));
}

std::vector<std::string> SpeechmaticsStandIn::default_hosts() {
    return {"eu2.rt.speechmatics.com", "*.rt.speechmatics.com"};
}

// Stays quiet during the audio and sends the whole transcript at the end message. audio_added
// stays false, so this script sends no acknowledgements.
RealtimeScript SpeechmaticsStandIn::transcribing(const std::string& text) {
    RealtimeScript script;
    script.on_start = {RealtimeReply::message(speechmatics::recognition_started())};
    script.on_end = {RealtimeReply::message(speechmatics::add_transcript(text)),
                     RealtimeReply::message(speechmatics::end_of_transcript())};
    return script;
}

namespace deepgram {

std::string results(const std::string& transcript, bool is_final,
                    const std::vector<std::string>& languages) {
    Json words = Json::array();
    std::istringstream in(transcript);
    for (std::string w; in >> w;) words.push_back(Json{{"word", w}});
    return dump_json(
        Json{{"type", "Results"},
             {"is_final", is_final},
             {"channel", {{"alternatives", {{{"transcript", transcript}, {"words", words}}}}}},
             {"metadata", {{"languages", languages}}}});
}

std::string metadata() {
    return dump_json(Json{{"type", "Metadata"}, {"request_id", "dg-request"}});
}

std::string error(const std::string& description) {
    return dump_json(Json{{"type", "Error"}, {"description", description}});
}

}  // namespace deepgram

DeepgramStandIn::DeepgramStandIn()
    : RealtimeStandIn(Options{{"api.deepgram.com"},
                              Protocol{{},
                                       [](const std::string& text) {
                                           return json_field(text, "type") == "CloseStream";
                                       },
                                       {}},
                              "Quendle Test Root"}) {
    set_default_script(transcribing("hello world"));
}

RealtimeScript DeepgramStandIn::transcribing(const std::string& text) {
    RealtimeScript script;
    // The final results come before the metadata. No close reply is queued, so ending the
    // connection is left to the client.
    script.on_end = {RealtimeReply::message(deepgram::results(text, true)),
                     RealtimeReply::message(deepgram::metadata())};
    return script;
}

}  // namespace quendle::testing
