/*
 * Prepares a finished recording for batch transcription and interprets the server's replies. The
 * provider decides the URL path, the form fields and the audio file type, which the request
 * builder combines into one multipart POST. On the reply side, separate checks recognise a busy
 * server, decide on another attempt, extract the transcript or turn a failing status into a coded
 * error. Apart from a counter used for fallback keys, the functions share no state.
 */
#include "macos/finishing/batch_transcription.h"

#include <atomic>
#include <chrono>

#include "common/encoding.h"
#include "common/json.h"
#include "common/unicode.h"
#include "common/unique_fd.h"
#include "common/url.h"

namespace quendle::macos {
namespace {

using config::DictationProvider;
using dictation_state::Coded;

bool is_streaming(DictationProvider provider) {
    return provider == DictationProvider::speechmatics_streaming ||
           provider == DictationProvider::deepgram_streaming;
}

bool is_speechmatics(DictationProvider provider) {
    return provider == DictationProvider::speechmatics ||
           provider == DictationProvider::speechmatics_streaming;
}

Coded server(std::string reason) {
    return Coded("server").with("reason", std::move(reason));
}

std::optional<Json> parsed(std::string_view body) {
    auto json = parse_json(body);
    if (!json) return std::nullopt;
    return std::move(json).value();
}

// Gives none both for a body that is not JSON and for one without a string at error.code, so
// callers can compare the result directly.
std::optional<std::string> error_code(std::string_view body) {
    auto json = parsed(body);
    return json ? json_string_at(*json, {"error", "code"}) : std::nullopt;
}

}  // namespace

std::string_view dictation_transcription_path(DictationProvider provider) {
    switch (provider) {
        case DictationProvider::whisper:
            return "/v1/audio/whisper/transcriptions";
        case DictationProvider::deepgram:
        case DictationProvider::deepgram_streaming:
            return "/v1/audio/deepgram/transcripitons";
        case DictationProvider::speechmatics:
        case DictationProvider::speechmatics_streaming:
            // Leaves the switch for the return below, which also covers a value outside the listed
            // cases.
            break;
    }
    return "/v1/audio/speechmatics/transcriptions";
}

std::string native_transcription_url(std::string_view base_url, DictationProvider provider) {
    return join_url(base_url, dictation_transcription_path(provider));
}

std::string dictation_idempotency_key(std::string_view producer_id, std::uint64_t session) {
    // The normal path: 16 random bytes become 32 hex characters. Everything below runs only when
    // no random bytes can be had.
    if (auto bytes = try_secure_random_bytes(16)) return hex_encode(*bytes);
    // Two keys made in one process differ by the counter; two processes by
    // the producer id (random when it was made) and the clocks.
    static std::atomic<std::uint64_t> counter{0};
    std::string seed(producer_id);
    for (std::uint64_t n :
         {session, counter.fetch_add(1),
          static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
          static_cast<std::uint64_t>(
              std::chrono::steady_clock::now().time_since_epoch().count())}) {
        // The line break keeps neighbouring numbers apart; without it 1 then 23 and 12 then 3
        // would give the same seed.
        seed += '\n' + std::to_string(n);
    }
    // Half of the 32-byte digest is kept, so a fallback key has the same 32 characters as a random
    // one.
    return hex_encode(sha256(seed).substr(0, 16));
}

FormFields dictation_batch_fields(DictationProvider provider, std::string_view language,
                                  const std::optional<std::string>& output_locale) {
    FormFields fields;
    // The mixed code "hi-en" is sent as "auto"; other codes go out unchanged.
    fields.emplace_back("language", language == "hi-en" ? "auto" : std::string(language));
    if (provider != DictationProvider::whisper) {
        fields.emplace_back("profile", is_speechmatics(provider) ? "dictation-v2" : "dictation-v1");
    }
    // This tests the caller's language, not the value sent: "hi-en" goes out as "auto" but gets no
    // output_locale. With "zh" the locale is added only if one is present.
    if (is_speechmatics(provider) && (language == "auto" || language == "zh") && output_locale) {
        fields.emplace_back("output_locale", *output_locale);
    }
    return fields;
}

desktop_auth::NativeRequestBuilder build_batch_transcription_request(BatchUpload upload) {
    // The upload moves into the returned function, which may run after this call has ended. Each
    // run reads the file and asks for the output locale again, while the URL and idempotency key
    // stay fixed, so a repeated request carries the same key.
    return [upload = std::move(upload)](HttpClient&) -> Result<HttpRequest, std::string> {
        auto bytes = read_whole_file(upload.audio_path);
        if (!bytes) return make_err(std::string(kUnreadableAudio));
        // Streaming providers send WAV and the others M4A; this one flag sets both the file name
        // and the media type, so the two agree.
        const bool wav = is_streaming(upload.provider);
        auto file =
            HttpFormPart::file("file", std::move(*bytes), wav ? "dictation.wav" : "dictation.m4a",
                               wav ? "audio/wav" : "audio/mp4");
        if (!file) return make_err(std::string(kInvalidAudioType));
        HttpRequest request;
        request.method = "POST";
        request.url = upload.url;
        request.headers = {{"Accept", "application/json"},
                           {"Idempotency-Key", upload.idempotency_key}};
        request.form.emplace();
        request.form->push_back(std::move(*file));
        for (auto& [name, value] :
             dictation_batch_fields(upload.provider, upload.language, upload.output_locale())) {
            request.form->push_back(HttpFormPart::text(name, value));
        }
        return request;
    };
}

bool transcription_busy(std::uint16_t status, std::string_view body) {
    // The status alone is not enough: a 409 with another code, or with a body that does not parse,
    // is not treated as busy.
    return status == 409 && error_code(body) == "TRANSCRIPTION_IN_PROGRESS";
}

bool transcription_recovery_retry(std::optional<std::uint16_t> status, std::string_view body,
                                  const std::optional<std::string>& error_code,
                                  std::uint32_t attempt) {
    // Decided before status and body are looked at: attempts 0 and 1 allow another try, attempt 2
    // does not.
    if (error_code == "network_unavailable") return attempt < 2;
    // A 202 is retried only while the body says "processing", up to attempt 7. The error_code
    // parameter hides the helper of that name here, so the body is read through parsed instead.
    if (status == 202 && attempt < 8) {
        auto json = parsed(body);
        return json && json_string_at(*json, {"data", "status"}) == "processing";
    }
    return false;
}

std::optional<Coded> native_recording_validation_error(std::uint64_t duration_ms,
                                                       std::uint64_t usable_bytes) {
    // Checked before the duration, so a recording with no bytes and 0 ms reports the device and
    // not "too_short".
    if (usable_bytes == 0) return Coded("device_unavailable").with("reason", "no_audio");
    // 299 ms is refused and 300 ms passes.
    if (duration_ms < 300) return Coded("too_short");
    return std::nullopt;
}

Result<NativeTranscription, Coded> parse_native_transcription_response(std::string_view body) {
    auto json = parsed(body);
    if (!json) return make_err(server("invalid_response"));
    // Tested before "data", so a body that carries both is rejected. The key's presence decides,
    // whatever its value.
    if (json->is_object() && json->contains("error")) return make_err(server("rejected"));
    const Json* data = json_member_at(*json, {"data"});
    if (!data || !data->is_object()) return make_err(server("invalid_response"));
    // A missing status counts as pending too, as does "processing".
    if (json_string_at(*data, {"status"}) != "completed") return make_err(server("pending"));
    auto id = json_string_at(*data, {"id"});
    // The id is checked before the text, so a reply with a transcript but a blank id still fails
    // with "missing_id".
    if (!id || is_blank_unicode(*id)) return make_err(server("missing_id"));
    auto original = json_string_at(*data, {"original_text"});
    if (!original) return make_err(server("invalid_response"));
    NativeTranscription out;
    out.id = std::move(*id);
    out.text = trim_unicode_whitespace(*original);
    // Runs after trimming, so a transcript of spaces alone becomes "no_speech" instead of an empty
    // success.
    if (out.text.empty()) return make_err(Coded("no_speech"));
    // The language code is optional: a missing or blank one leaves the field unset and does not
    // fail the transcription.
    if (auto code = json_string_at(*data, {"language_code"})) {
        std::string trimmed = trim_unicode_whitespace(*code);
        if (!trimmed.empty()) out.language_code = std::move(trimmed);
    }
    out.model = json_string_at(*data, {"model"});
    return out;
}

Coded native_transcription_error(std::uint16_t status, std::string_view body) {
    // Needs both status and code; a 422 with any other code becomes "server" with status "422".
    if (status == 422 && error_code(body) == "NO_SPEECH") return Coded("no_speech");
    return Coded("server").with("status", std::to_string(status));
}

}  // namespace quendle::macos
