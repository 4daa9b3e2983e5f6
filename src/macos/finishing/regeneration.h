#pragma once
// A new answer or translation of a result in the history: the command opens a
// new generation of the stored result, and a thread of its own runs the
// follow-up and stores its outcome in that generation.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/time.h"
#include "config/settings.h"
#include "dictation_state/delivery.h"
#include "dictation_state/pending_result.h"
#include "dictation_state/pending_results.h"
#include "macos/finishing/follow_up.h"
#include "shell/shell.h"

namespace quendle::macos {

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
                            const dictation_state::NativeUpdate& update);
// A regeneration whose thread could not start.
void fail_regeneration_busy(dictation_state::PendingResult& entry);

// What a regeneration reads besides its request. The defaults are the process's own.
struct RegenerationServices {
    const dictation_state::ResultsContext* results = &dictation_state::process_results();
    Spawner* spawner = &thread_spawner();
    // Required: the credentials of an owner (macos::native_credentials,
    // macos::reject_credential bound to the application and the owner).
    std::function<CredentialAccess(const dictation_state::CapturedOwner&)> credentials;
    std::function<std::optional<std::string>()> api_base_url = [] {
        return config::dictation_api_base_url();
    };
    std::function<std::string()> target_setting = [] {
        return config::translation_target_language();
    };
};

// The new generation's number once the thread "quendle-native-regenerate" has
// started, or why nothing was started: the admission refusals, the
// credentials' error, "server" {"reason": "busy"} while the result's newest
// generation runs (or when the thread cannot start; that generation is then
// made final with the same error), "history_write_failed"
// {"reason": "pending_full"}.
Result<std::uint64_t, dictation_state::Coded> regenerate_follow_up(
    shell::App& app, const RegenerationRequest& request, const RegenerationServices& services);

}  // namespace quendle::macos
