#pragma once
// The assistant answer and the translation of a finished transcription: the
// request and its bodies, and what each answer publishes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "desktop_auth/authorized_request.h"
#include "dictation_state/delivery.h"
#include "dictation_state/native_update.h"
#include "dictation_state/owner.h"
#include "dictation_state/types.h"
#include "macos/finishing/native_transcription.h"
#include "macos/session/native_credentials.h"

namespace quendle::macos {

using dictation_state::RecordingMode;

// "answer" in assistant mode, "translation" in translation mode: the
// "operation" parameter of follow-up errors.
std::string_view follow_up_operation(RecordingMode mode);

// The target setting ("en", "zh" or "auto") resolved against the language the
// transcription detected.
std::string follow_up_target_language(std::string_view target_setting,
                                      const NativeTranscription& transcription);

// Keys sorted. Assistant: {"question", "transcription_id"}; translation:
// {"target_language", "text", "transcription_id"}.
SortedJson follow_up_request_body(RecordingMode mode, const NativeTranscription& transcription,
                                  std::string_view target);

// POST base + "/v1/assistant/answer" or "/v1/assistant/translate" of the body
// with "Accept" "application/json"; no idempotency key, no limit of its own.
desktop_auth::NativeRequestBuilder build_follow_up_request(std::string_view base_url,
                                                           RecordingMode mode,
                                                           const SortedJson& body);

// One publish of a follow-up.
struct FollowUpPublish {
    dictation_state::Phase phase;
    dictation_state::NativeUpdate update;
    // A 401 or a session-invalidating error: the recording's credential is
    // rejected before this is published.
    bool reject_credential = false;
};

// "thinking" with "generating_answer" or "translating".
FollowUpPublish follow_up_thinking(RecordingMode mode, const NativeTranscription& transcription,
                                   std::string_view target);
// "error" with that reason (an account change before the request, the
// credentials' own error).
FollowUpPublish follow_up_failure(RecordingMode mode, const NativeTranscription& transcription,
                                  std::string_view target, dictation_state::Coded error);
// What the answer of the request publishes.
FollowUpPublish follow_up_outcome(
    RecordingMode mode, const NativeTranscription& transcription, std::string_view target,
    const Result<desktop_auth::NativeHttpResponse, desktop_auth::DesktopAuthCommandError>& sent);

// Receives "thinking", then one "result" or "error".
using FollowUpPublisher =
    std::function<void(dictation_state::Phase, const dictation_state::NativeUpdate&)>;

// Where one follow-up goes and on whose behalf.
struct FollowUpContext {
    dictation_state::CapturedOwner owner;
    std::string api_base_url;
    // "en", "zh" or "auto", resolved against the transcription's language.
    std::string target_setting;
    CredentialAccess credentials;
    // Whether the owner is still the signed-in account.
    std::function<bool(const dictation_state::CapturedOwner&)> owner_is_current =
        dictation_state::owner_is_current;
};

// The answer or the translation of a finished transcription, on the caller's
// thread. Nothing is returned: every outcome, failures included, is published.
void native_follow_up(const FollowUpContext& context, const NativeTranscription& transcription,
                      RecordingMode mode, const FollowUpPublisher& publish);

}  // namespace quendle::macos
