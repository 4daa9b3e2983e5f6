#pragma once
// The Speechmatics realtime worker of one streaming recording: a session from
// the maker's service, its activation when it was prepared ahead, one channel
// or a primary and an English refinement side by side, and the choice
// between their transcripts.

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "common/time.h"
#include "desktop_auth/authorized_request.h"
#include "dictation_state/types.h"
#include "macos/finishing/native_transcription.h"
#include "macos/realtime/realtime_channel.h"
#include "macos/session/native_credentials.h"
#include "macos/session/session_control.h"

namespace quendle::macos {

// POST {base}/v1/audio/speechmatics/realtime/sessions; terms and locale are
// read on every call, so a resend after a 401 carries the current ones.
desktop_auth::NativeRequestBuilder build_speechmatics_session_request(
    std::string base_url, std::string language, std::string idempotency_key,
    std::function<std::vector<std::string>()> keyterms,
    std::function<std::optional<std::string>()> output_locale);

// POST {base}/v1/audio/speechmatics/realtime/activate {"preparation_ticket"}.
desktop_auth::NativeRequestBuilder build_speechmatics_activation_request(std::string base_url,
                                                                         std::string ticket);

using ChannelOutcome = Result<ChannelResult, std::string>;

// A channel running on a thread of its own; `result` is ready when it ends.
struct ChannelThread {
    std::thread thread;
    std::future<ChannelOutcome> result;
};

// Chooses between the primary transcript and the English refinement, writing
// one "selection" record. A refinement that is not waited for is cancelled
// and left to end by itself.
Result<NativeTranscription, std::string> select_native_stream(ChannelOutcome primary,
                                                              ChannelThread refinement,
                                                              const CancelFlag& cancel,
                                                              Clock& clock);

// What the worker takes from its surroundings, replaced by tests.
struct SpeechmaticsWorkerSeams : RealtimeWorkerSeams {
    // Takes the pre-warmed session response out of its slot when it fits this
    // owner, base URL and language now; the slot is left empty either way.
    std::function<std::optional<std::string>()> take_prepared;
    std::function<std::vector<std::string>()> keyterms;
    std::function<std::optional<std::string>()> output_locale;
    std::string idempotency_key;
    ChannelSeams channel;
};

Result<NativeTranscription, std::string> run_speechmatics_realtime_with(
    const dictation_state::CapturedOwner& owner, const std::string& api_base_url,
    const std::string& language, const std::string& path, CancelFlag stop,
    const SpeechmaticsWorkerSeams& seams);

// The body of "quendle-speechmatics-realtime": the worker with the process's
// credentials, settings, authorized requests and prepared session.
RealtimeOutcome run_speechmatics_realtime(const RealtimeJob& job);

}  // namespace quendle::macos
