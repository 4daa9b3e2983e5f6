/*
 * Carries one recording from its upload to the updates shown for it. The batch upload resends
 * while the service is busy or recovering and ends in a transcription or a coded error. Updates go
 * through publish, which settles canceled sessions, records the rest as pending and only then
 * passes them on. Because requests and waits block, the owner, the cancellation and the newest
 * session are read afresh at each decision instead of being remembered. retained_ holds the
 * outcome of the last recording of the result.
 */
#include "macos/finishing/finishing_run.h"

#include <algorithm>

#include "analytics/voice/measures.h"
#include "common/debug_log.h"
#include "common/unicode.h"
#include "config/native_session.h"
#include "desktop_auth/authorized_request.h"
#include "desktop_auth/refresh.h"
#include "dictation_state/delivery.h"
#include "dictation_state/owner.h"
#include "dictation_state/pending_results.h"
#include "dictation_state/readiness_gate.h"
#include "macos/finishing/batch_transcription.h"
#include "macos/finishing/follow_up.h"
#include "macos/session/owner_credentials.h"
#include "macos/session/publish.h"
#include "polish/request.h"
#include "polish/select.h"

namespace quendle::macos {

using dictation_state::Coded;
using dictation_state::Delivery;
using dictation_state::Phase;
using dictation_state::RecordingMode;

FinishingRun::FinishingRun(SessionControl& control, shell::App& app,
                           const ActiveNativeRecording& recording, std::uint64_t duration_ms,
                           std::uint8_t mode)
    : control_(control), app_(app), recording_(recording), duration_ms_(duration_ms), mode_(mode) {}

bool FinishingRun::owner_current() const {
    return dictation_state::owner_is_current(recording_.owner);
}

// True only while all four conditions hold. Session 7, for example, fails it as soon as the latest
// session is 8, even with the same account signed in.
bool FinishingRun::polish_gate() const {
    return owner_current() && session_not_canceled(recording_.session, control_) &&
           control_.NATIVE_LATEST_SESSION.load() == recording_.session &&
           config::NATIVE_SESSION_AUTHORIZED().load();
}

void FinishingRun::publish(Phase phase, dictation_state::NativeUpdate update) {
    const std::uint64_t session = recording_.session;
    // A canceled session shows nothing, but its pending record still has to be finished: a
    // dictation through the unselected path, the other modes through settle_canceled_follow_up.
    if (!session_not_canceled(session, control_)) {
        if (dictation_mode())
            dictation_state::finish_unselected_pending(app_, recording_.owner.server_id, session,
                                                       std::nullopt);
        else
            settle_canceled_follow_up();
        return;
    }
    // Recording comes before the owner check below, so the full update is kept under the
    // recording's owner even when the pages get the reduced one.
    retained_ = dictation_state::record_pending(
        app_, recording_.owner, session, static_cast<RecordingMode>(dictation_mode() ? 0 : mode_),
        duration_ms_, recording_.target_language, phase, update);
    // The text reached its field but the record was not kept, so the notice tells that instead of
    // the plain success.
    if (dictation_mode() && !retained_ && update.delivery == Delivery::inserted)
        update.notice = Coded("history_write_failed");
    const bool current = owner_current();
    // After an account change the texts are dropped and only the result id goes on. The delivery
    // is set only if the update had one, so a progress update does not start to claim an outcome.
    if (!current) {
        dictation_state::NativeUpdate stale;
        stale.result_id = update.result_id;
        if (update.delivery) stale.delivery = Delivery::not_inserted;
        stale.error = Coded("account_changed");
        update = std::move(stale);
        phase = Phase::error;
    }
    const std::uint64_t latest = control_.NATIVE_LATEST_SESSION.load();
    // A session overtaken by a newer one is still passed to publish_native, only with showing
    // turned off.
    bool show = current;
    if (current && !dictation_state::native_session_can_update_board(session, latest)) {
        debug_log("native dictation: session " + std::to_string(session) +
                  " finished after newer session " + std::to_string(latest) +
                  "; overlay update suppressed");
        show = false;
    }
    publish_native(app_, session, mode_, recording_.owner, phase, std::move(update), show);
}

// A follow-up canceled past "thinking" has a result id, which release_session
// keeps; left unfinished, it could never be acknowledged and would hold its
// slot until exit. With a transcript it is made final as it stands.
void FinishingRun::settle_canceled_follow_up() {
    const std::uint64_t session = recording_.session;
    std::optional<dictation_state::PendingResult> settled;
    {
        // The block ends the lock before emit_pending is called; the settled entry is carried out
        // of it in the optional.
        auto pending = dictation_state::PENDING_RESULTS().lock();
        const bool has_transcript = std::any_of(
            pending->results().begin(), pending->results().end(), [&](const auto& entry) {
                return entry.session_id == session && entry.transcript.has_value();
            });
        if (has_transcript)
            settled = pending->update_session(
                session, [](dictation_state::PendingResult& entry) { entry.final = true; });
        else
            pending->release_session(session);
    }
    // Stays empty when the entry had no transcript and was released, so nothing is emitted then.
    if (settled) dictation_state::emit_pending(app_, settled);
}

void FinishingRun::fail(Coded error) {
    dictation_state::NativeUpdate update;
    update.error = std::move(error);
    publish(Phase::error, std::move(update));
}

Result<NativeTranscription, Coded> FinishingRun::batch_transcription(
    std::uint64_t usable_bytes, NativeDictationTiming& timing) {
    const auto provider = static_cast<config::DictationProvider>(recording_.provider);
    BatchUpload upload;
    upload.audio_path = recording_.audio_path;
    upload.provider = provider;
    upload.language = recording_.language;
    upload.url = native_transcription_url(recording_.api_base_url, provider);
    // The temporary lock guard lives until the end of this full expression, so the producer id
    // stays protected while the key is made from it. The key is made before the loop so that
    // resends share it.
    upload.idempotency_key = dictation_idempotency_key(
        dictation_state::PENDING_RESULTS().lock()->producer_id(), recording_.session);
    const auto builder = build_batch_transcription_request(upload);

    // The two kinds of resend have separate budgets, so waiting out a busy service uses up none of
    // the recovery attempts.
    std::uint32_t busy_attempts = 0;
    std::uint32_t recovery_attempts = 0;
    std::optional<std::string> legacy_token;
    Result<desktop_auth::NativeHttpResponse, desktop_auth::DesktopAuthCommandError> sent =
        make_err(desktop_auth::DesktopAuthCommandError::internal());
    for (;;) {
        // Credentials are fetched again for each attempt, as they may change during a wait. The
        // token is kept outside the loop so that a rejection afterwards names the one last sent.
        auto credentials = native_credentials(app_, recording_.owner);
        if (!credentials) return make_err(credentials.error());
        legacy_token = credentials.value().legacy_token;
        analytics::voice::request_started(recording_.session, "batch_request");
        sent = desktop_auth::send_authorized_request(recording_.owner.server_id, legacy_token,
                                                     recording_.owner.scope,
                                                     credentials.value().account_id, builder);
        // Either the status or the error code is set, not both. The body is a view into sent and
        // holds only until the next attempt assigns it.
        const std::optional<std::uint16_t> status =
            sent ? std::optional<std::uint16_t>(sent.value().status) : std::nullopt;
        const std::string_view body = sent ? std::string_view(sent.value().body) : "";
        const std::optional<std::string> code =
            sent ? std::nullopt : std::optional<std::string>(sent.error().code());
        // Recovery stops once a newer session starts. With the network down, counts 0 and 1 resend
        // and count 2 does not, so three sends are made. The count is shared: after two such
        // failures, a "processing" answer has six resends left.
        if (provider != config::DictationProvider::whisper &&
            transcription_recovery_retry(status, body, code, recovery_attempts) &&
            owner_current() && control_.NATIVE_LATEST_SESSION.load() == recording_.session) {
            ++recovery_attempts;
            control_.clock.sleep_for(kTranscriptionResendWait);
            continue;
        }
        // Unlike recovery, this resend applies to whisper too and goes on when a newer session has
        // started.
        if (status && transcription_busy(*status, body) && busy_attempts < kMaxBusyResends &&
            owner_current()) {
            ++busy_attempts;
            control_.clock.sleep_for(kTranscriptionResendWait);
            continue;
        }
        break;
    }
    // Marked once after the last attempt, so this stage includes the resends and their waits.
    timing.mark("transcriptionResponseReceived", usable_bytes);

    if (!sent) {
        const auto& error = sent.error();
        debug_log("native dictation: request failed: " + error.to_string());
        // Tested before the invalidation check, so a changed account does not lead to a rejected
        // credential.
        if (error.code() == "account_changed") return make_err(Coded("account_changed"));
        if (desktop_auth::desktop_auth_error_invalidates_session(error)) {
            reject_credential(app_, recording_.owner, legacy_token);
            return make_err(Coded("unauthorized").with("reason", "revoked"));
        }
        return make_err(Coded("network"));
    }
    const auto& response = sent.value();
    if (response.status == 401) {
        reject_credential(app_, recording_.owner, legacy_token);
        return make_err(Coded("unauthorized").with("reason", "revoked"));
    }
    if (response.status >= 200 && response.status <= 299) {
        // An accepted request shows that the session is authorized, which polish_gate requires.
        // The flag is shared, so an answer for a former owner must not set it.
        if (owner_current()) config::NATIVE_SESSION_AUTHORIZED().store(true);
        // A 202 that has used up its resends also lands here, and the parser decides what it
        // means.
        return parse_native_transcription_response(response.body);
    }
    debug_log("native dictation: transcription HTTP " + std::to_string(response.status));
    return make_err(native_transcription_error(response.status, response.body));
}

// Without smart polish the first publish that holds the transcript is the
// final one, which waits for the insertion: a crash meanwhile (the text may
// already be in the field) would lose the dictation. The record is kept at
// once instead, as the polish path's "thinking" publish does; the pages go on
// showing "transcribing" until the final phase. A session canceled already is
// left to the publish that follows, which finishes it.
void FinishingRun::keep_transcript(const NativeTranscription& transcription) {
    if (!session_not_canceled(recording_.session, control_)) return;
    dictation_state::NativeUpdate update;
    update.transcript = transcription.text;
    update.result_id = transcription.id;
    // Records directly instead of through publish, so no update goes to the pages, yet retained_
    // is set just the same.
    retained_ = dictation_state::record_pending(
        app_, recording_.owner, recording_.session, RecordingMode::dictation, duration_ms_,
        recording_.target_language, Phase::transcribing, update);
}

// The transcript goes along so that publish can record it; if the owner is no longer current,
// publish removes it from what the pages receive.
void FinishingRun::account_changed(const NativeTranscription& transcription) {
    dictation_state::NativeUpdate update;
    update.transcript = transcription.text;
    update.result_id = transcription.id;
    update.error = Coded("account_changed");
    update.delivery = Delivery::not_inserted;
    publish(Phase::error, std::move(update));
}

}  // namespace quendle::macos
