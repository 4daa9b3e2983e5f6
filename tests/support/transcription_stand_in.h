#pragma once
// The transcription endpoints of the maker's service as tests (and the local
// development service) see them, at the root of the service's origin:
//   - the three batch paths take a multipart upload and answer 200
//     {"data": {"id", "status": "completed", "original_text", "language_code",
//     "model"}}, one transcription id per Idempotency-Key;
//   - a realtime completion ("/v1/audio/{vendor}/realtime/transcriptions/{id}/complete")
//     answers 200 {"data": {"confirmed": true}}; the raw target stays in the log;
//   - "/v1/text/polish", "/v1/assistant/answer" and "/v1/assistant/translate"
//     answer {"data": {"text" | "answer" | "translation": the set text}}.
// Each checks the bearer token (a current access token of the token service,
// or a token accepted with accept_token()) and answers 401 otherwise; a
// request without the parts or members it needs gets 400. Scripts queued on
// the stand-in still come first.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/https_stand_in.h"
#include "support/kept_by_key.h"

namespace quendle::testing {

class TokenService;

inline constexpr char kSpeechmaticsBatchPath[] = "/v1/audio/speechmatics/transcriptions";
inline constexpr char kWhisperBatchPath[] = "/v1/audio/whisper/transcriptions";
inline constexpr char kDeepgramBatchPath[] = "/v1/audio/deepgram/transcripitons";
inline constexpr char kCompletionPattern[] =
    "/v1/audio/(speechmatics|deepgram)/realtime/transcriptions/[^/]+/complete";
inline constexpr char kPolishPath[] = "/v1/text/polish";
inline constexpr char kAnswerPath[] = "/v1/assistant/answer";
inline constexpr char kTranslatePath[] = "/v1/assistant/translate";

// One part of a multipart/form-data body as it arrived.
struct FormPart {
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    std::string bytes;

    bool operator==(const FormPart&) const = default;
};

// The parts in order; nothing when the request is no well-formed
// multipart/form-data body.
std::optional<std::vector<FormPart>> parse_multipart(const RecordedRequest& request);

class TranscriptionService {
  public:
    explicit TranscriptionService(std::shared_ptr<TokenService> tokens);

    // What the answers carry from now on.
    void set_transcript(std::string text);
    void set_polished_text(std::string text);
    void set_answer(std::string text);
    void set_translation(std::string text);
    // A bearer token accepted besides the token service's (a legacy session's).
    void accept_token(std::string token);
    // The id given to uploads with this Idempotency-Key, if any came.
    std::optional<std::string> transcription_id(const std::string& idempotency_key) const;

    StandInResponse batch(const RecordedRequest& request);
    StandInResponse completion(const RecordedRequest& request);
    StandInResponse polish(const RecordedRequest& request);
    StandInResponse answer(const RecordedRequest& request);
    StandInResponse translate(const RecordedRequest& request);

  private:
    bool authorized(const RecordedRequest& request) const;
    // 401, or 400 unless the body is a JSON object with these string members.
    std::optional<StandInResponse> refusal(const RecordedRequest& request,
                                           const std::vector<std::string>& members) const;

    std::shared_ptr<TokenService> tokens_;
    mutable std::mutex mu_;
    std::string transcript_ = "Hello from the stand-in.";
    std::string polished_text_ = "Hello from the polished stand-in.";
    std::string answer_ = "The stand-in's answer.";
    std::string translation_ = "La traduction du remplaçant.";
    std::set<std::string> accepted_tokens_;
    KeptByKey<std::string> ids_by_key_;
};

}  // namespace quendle::testing
