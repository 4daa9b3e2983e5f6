#pragma once
// The maker's service's realtime paths as tests see them: Speechmatics
// sessions (one transcription id per Idempotency-Key), preparations with
// one-use tickets, their activation, and Deepgram sessions. Every path needs
// a current access token (401 otherwise). Scripts queued on the stand-in for a
// path still come first.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/https_stand_in.h"
#include "support/kept_by_key.h"

namespace quendle::testing {

inline constexpr char kSpeechmaticsSessionsPath[] = "/v1/audio/speechmatics/realtime/sessions";
inline constexpr char kSpeechmaticsPreparationsPath[] =
    "/v1/audio/speechmatics/realtime/preparations";
inline constexpr char kSpeechmaticsActivatePath[] = "/v1/audio/speechmatics/realtime/activate";
inline constexpr char kDeepgramSessionsPath[] = "/v1/audio/deepgram/realtime/sessions";

class TokenService;

class RealtimeSessions {
  public:
    explicit RealtimeSessions(std::shared_ptr<TokenService> tokens);

    // Keys merged into the "realtime" object of every Speechmatics session and
    // preparation from now on (a null value removes the key). At first:
    // "url" wss://eu2.rt.speechmatics.com/v2, a fresh "token", the request's
    // "language" (auto and multi: "multi" on "melia-1", else "enhanced"), raw
    // 16 kHz audio in 40 ms packets.
    void set_speechmatics_realtime(const Json& changes);
    // The WebSocket URL of Deepgram sessions (wss://api.deepgram.com/v1/listen at first).
    void set_deepgram_url(const std::string& url);

    StandInResponse speechmatics_session(const RecordedRequest& request);
    StandInResponse speechmatics_preparation(const RecordedRequest& request);
    // 200 for a ticket issued and not yet activated, 404 otherwise.
    StandInResponse activate(const RecordedRequest& request);
    StandInResponse deepgram_session(const RecordedRequest& request);

    std::vector<std::string> activated_tickets() const;
    // The id given to sessions with this Idempotency-Key, if any came.
    std::optional<std::string> transcription_id(const std::string& idempotency_key) const;

  private:
    bool authorized(const RecordedRequest& request) const;
    Json realtime_for(const Json& body);
    std::string session_id(const RecordedRequest& request);

    std::shared_ptr<TokenService> tokens_;
    mutable std::mutex mu_;
    Json changes_ = Json::object();
    std::string deepgram_url_ = "wss://api.deepgram.com/v1/listen";
    static constexpr std::size_t kKeptActivations = 1000;
    KeptByKey<std::string> ids_by_key_;
    KeptByKey<bool> tickets_;             // ticket → activated
    std::vector<std::string> activated_;  // the newest kKeptActivations
};

// Serves the four paths on the stand-in.
void install_realtime_paths(HttpsStandIn& stand_in,
                            const std::shared_ptr<RealtimeSessions>& sessions);

}  // namespace quendle::testing
