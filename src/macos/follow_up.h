#pragma once
// The assistant answer and the translation of a finished transcription, and
// the pieces of a regeneration that run before and after its thread: the
// request and its bodies, what each answer publishes, the record a
// regeneration opens and how its outcome is stored.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "desktop_auth/authorized_request.h"
#include "dictation_state/delivery.h"
#include "dictation_state/pending_result.h"
#include "dictation_state/pending_results.h"
#include "dictation_state/types.h"
#include "macos/native_credentials.h"
#include "macos/native_transcription.h"
#include "macos/native_update.h"
#include "macos/owner.h"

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
    NativeUpdate update;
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
using FollowUpPublisher = std::function<void(dictation_state::Phase, const NativeUpdate&)>;

// Where one follow-up goes and on whose behalf.
struct FollowUpContext {
    dictation_state::CapturedOwner owner;
    std::string api_base_url;
    // "en", "zh" or "auto", resolved against the transcription's language.
    std::string target_setting;
    CredentialAccess credentials;
    // Whether the owner is still the signed-in account.
    std::function<bool(const dictation_state::CapturedOwner&)> owner_is_current =
        macos::owner_is_current;
};

// The answer or the translation of a finished transcription, on the caller's
// thread. Nothing is returned: every outcome, failures included, is published.
void native_follow_up(const FollowUpContext& context, const NativeTranscription& transcription,
                      RecordingMode mode, const FollowUpPublisher& publish);

// A request of the page for a new answer or translation of a stored result.
struct RegenerationRequest {
    std::string local_scope_id;
    std::string result_id;
    std::string transcript;
    std::optional<std::string> target_language;
    std::uint64_t duration_ms = 0;
    std::uint64_t completed_at_ms = 0;
    std::uint8_t mode = 0;
};

// The refusals before a regeneration opens a generation, first match wins: a
// mode other than 1 or 2 ("server" {"reason": "not_regenerable"}), a gate of
// another scope or a native session not authorized ("unauthorized"), no base
// URL ("network" {"reason": "not_configured"}).
std::optional<dictation_state::Coded> regeneration_admission_error(
    const RegenerationRequest& request, const std::optional<std::string>& gate_scope,
    bool session_authorized, const std::optional<std::string>& api_base_url);

// The request's "zh" or "en", else the current setting.
std::string regeneration_target_language(const std::optional<std::string>& requested,
                                         std::string_view target_setting);

// The record handed to PendingResults::begin_regeneration.
dictation_state::PendingResult regeneration_record(const RegenerationRequest& request,
                                                   std::uint64_t auth_epoch,
                                                   std::string_view target);

// "server" {"reason": "busy"} or "history_write_failed" {"reason": "pending_full"}.
dictation_state::Coded regeneration_refusal(dictation_state::PendingError error);

// The transcription a regeneration answers: the stored result's id and transcript.
NativeTranscription regeneration_transcription(const RegenerationRequest& request);

// A follow-up's final publish applied to its generation: the output when the
// update has one, the error as the output error ("error" only), made final.
void store_regenerated_text(dictation_state::PendingResult& entry, dictation_state::Phase phase,
                            const NativeUpdate& update);
// A regeneration whose thread could not start.
void fail_regeneration_busy(dictation_state::PendingResult& entry);

}  // namespace quendle::macos
