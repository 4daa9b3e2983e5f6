#pragma once
// A Speechmatics realtime session in three hops: the small request body the
// maker's service gets, the session it answers (checked against the rules of
// the three models we support), and the StartRecognition message the channel
// sends first. All pure; every error is a fixed text (or the service's own
// message) that ends the realtime worker and sends the recording to batch.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quendle::macos {

// The body of a realtime session or preparation request; its keys are written
// sorted (plain nlohmann::json).
using RealtimeSessionRequest = SortedJson;

struct SpeechmaticsRealtimeSession {
    std::string id;
    std::string url;
    std::string token;
    std::string language;
    std::string start_message;
    std::optional<std::string> output_script;
    std::string model;
    bool spoken = false;
    bool raw_audio = false;
    std::uint64_t packet_bytes = 1280;
    std::optional<std::string> reported_model;
    std::unique_ptr<SpeechmaticsRealtimeSession> english_refinement;

    SpeechmaticsRealtimeSession() = default;
    // Copies clone the refinement session too.
    SpeechmaticsRealtimeSession(const SpeechmaticsRealtimeSession& other);
    SpeechmaticsRealtimeSession& operator=(const SpeechmaticsRealtimeSession& other);
    SpeechmaticsRealtimeSession(SpeechmaticsRealtimeSession&&) = default;
    SpeechmaticsRealtimeSession& operator=(SpeechmaticsRealtimeSession&&) = default;
};

// The request body for the dictation language, the custom terms (in their
// order) and the optional output locale ("cmn-Hans" or "cmn-Hant").
RealtimeSessionRequest speechmatics_realtime_session_body(
    std::string_view language, const std::vector<std::string>& keyterms,
    const std::optional<std::string>& output_locale);

// The body of a 2xx answer to the sessions or preparations request.
Result<SpeechmaticsRealtimeSession, std::string> parse_realtime_session_response(
    std::string_view body);

// The StartRecognition text (compact, keys sorted at every level) for the
// session's "realtime" object.
Result<std::string, std::string> speechmatics_realtime_start_message(const Json& realtime);

}  // namespace quendle::macos
