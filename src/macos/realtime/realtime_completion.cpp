/*
 * Turns a finished transcription into the JSON body, address and deferred POST that confirm it.
 * The functions share no state: the caller makes the body and the URL first, then hands both to
 * the request builder.
 */
#include "macos/realtime/realtime_completion.h"

#include "common/url.h"

namespace quendle::macos {

SortedJson realtime_completion_body(const NativeTranscription& transcription,
                                    std::uint64_t duration_ms) {
    SortedJson body = {
        {"duration_seconds", static_cast<double>(duration_ms) / 1000.0},
        {"language_code",
         transcription.language_code ? SortedJson(*transcription.language_code) : nullptr},
        {"text", transcription.text},
    };
    // An empty list or unknown model leaves its key out, while an unknown language is still sent
    // as null.
    if (!transcription.languages.empty()) body["languages"] = transcription.languages;
    if (transcription.model) body["model"] = *transcription.model;
    return body;
}

std::string realtime_completion_url(std::string_view base_url, config::DictationProvider provider,
                                    std::string_view transcription_id) {
    const char* word =
        provider == config::DictationProvider::deepgram_streaming ? "deepgram" : "speechmatics";
    return join_url(base_url, std::string("/v1/audio/") + word + "/realtime/transcriptions/" +
                                  encode_path_segment(transcription_id) + "/complete");
}

desktop_auth::NativeRequestBuilder build_realtime_completion_request(std::string url,
                                                                     const SortedJson& body) {
    // The body is serialized once, here, and the lambda owns both strings, so it can outlive the
    // caller's arguments. The client it is handed goes unused.
    return [url = std::move(url),
            text = dump_json(body)](HttpClient&) -> Result<HttpRequest, std::string> {
        return json_post_request(url, text);
    };
}

}  // namespace quendle::macos
