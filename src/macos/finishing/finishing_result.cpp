// What a transcription leads to: the follow-up of an assistant or
// translation recording, or the dictation's polish, insertion and result.

#include "analytics/voice/measures.h"
#include "analytics/voice/trackers.h"
#include "common/unicode.h"
#include "dictation_state/delivery.h"
#include "macos/finishing/finishing_run.h"
#include "macos/finishing/follow_up.h"
#include "macos/session/owner_credentials.h"
#include "macos/session/publish.h"
#include "polish/measured_request.h"
#include "polish/request.h"
#include "polish/select.h"

namespace quendle::macos {

using dictation_state::Coded;
using dictation_state::Delivery;
using dictation_state::Phase;

namespace {

// Only a rejected sign-in keeps a meaning of its own; every other polish error that ends the
// selection is reported as a changed account.
Coded polish_abort(polish::PolishError error) {
    if (error == polish::PolishError::unauthorized)
        return Coded("unauthorized").with("reason", "revoked");
    return Coded("account_changed");
}

}  // namespace

// Follow-up modes branch off early. A dictation is first retained, then polished if enabled, then
// inserted, and its result is published last. The owner or the gate is asked again between these
// steps because each can take long enough for the account or session to change.
void FinishingRun::transcribed(const NativeTranscription& transcription, std::uint64_t usable_bytes,
                               NativeDictationTiming& timing,
                               const std::optional<CapturedTarget>& target) {
    timing.mark("transcriptionResponseParsed", usable_bytes);
    const std::uint64_t session = recording_.session;
    analytics::voice::duration(session, duration_ms_);
    // The observation is filed under the owner's scope, so it is skipped once that owner is no
    // longer current. The length counts Unicode scalar values, not bytes: "é" as one code point
    // counts 1, though it takes two bytes in UTF-8.
    if (owner_current())
        analytics::voice::observe(session, native_mode_name(mode_), recording_.owner.scope,
                                  "asr_completed", std::nullopt, std::nullopt,
                                  count_scalar_values(transcription.text));

    if (!dictation_mode()) {
        FollowUpContext context;
        context.owner = recording_.owner;
        context.api_base_url = recording_.api_base_url;
        context.target_setting = recording_.target_language;
        // These callbacks capture this, so they may be called only while the run exists.
        context.credentials.get = [this] { return native_credentials(app_, recording_.owner); };
        context.credentials.reject = [this](const std::optional<std::string>& token) {
            reject_credential(app_, recording_.owner, token);
        };
        // Each phase of the follow-up goes through publish and so gets the same cancellation and
        // owner checks as a dictation. The return keeps these modes away from the insertion below.
        native_follow_up(context, transcription, static_cast<dictation_state::RecordingMode>(mode_),
                         [this](Phase phase, const dictation_state::NativeUpdate& update) {
                             publish(phase, update);
                         });
        return;
    }
    if (!owner_current()) return account_changed(transcription);

    // Starting from the original text means there is something to insert when polish is turned
    // off.
    polish::SelectedText selected = polish::SelectedText::original(transcription.text);
    if (!recording_.polish.enabled) {
        keep_transcript(transcription);
    } else {
        if (!polish_gate()) return account_changed(transcription);
        // This publish must come before the polish: it records the transcript and sets retained_,
        // which after_original_retained is given next.
        dictation_state::NativeUpdate thinking;
        thinking.transcript = transcription.text;
        thinking.result_id = transcription.id;
        thinking.notice = Coded("polishing");
        thinking.polish_style = recording_.polish.style;
        publish(Phase::thinking, std::move(thinking));
        // The same gate goes to the measured request, the selection and, in equal form, the
        // insertion, so cancellation or a newer session counts at each of them.
        const auto gate = [this] { return polish_gate(); };
        auto chosen = polish::after_original_retained(
            transcription.text, retained_,
            [&](const std::string& original) -> Result<polish::SelectedText, Coded> {
                // One set of credentials serves both the request and the rejection, so the token
                // rejected is the one the request was made with.
                auto credentials = native_credentials(app_, recording_.owner);
                if (!credentials) return make_err(credentials.error());
                const polish::RequestContext context{
                    recording_.owner.server_id, recording_.owner.scope,
                    credentials.value().account_id, credentials.value().legacy_token,
                    recording_.api_base_url};
                // What analytics measures: the request, the gate it asks
                // around the statistics, and where it reports them.
                const auto report_polished = [session](analytics::voice::PolishStats stats) {
                    analytics::voice::polished(session, std::move(stats));
                };
                const auto run_request = [&](std::string_view text, polish::PolishStyle style) {
                    const auto run_polish_request = [&] {
                        return polish::request(context, text, transcription.id, style);
                    };
                    return polish::measured_polish_request(text, style, run_polish_request, gate,
                                                           report_polished);
                };
                const auto reject = [&] {
                    reject_credential(app_, recording_.owner, credentials.value().legacy_token);
                };
                auto picked =
                    polish::select(original, recording_.polish.style, run_request, gate, reject);
                if (!picked) return make_err(polish_abort(picked.error()));
                return std::move(picked.value());
            });
        if (!chosen) return fail(chosen.error());
        selected = std::move(chosen.value());
    }
    // The polish may have taken a while, so the gate is asked once more before text reaches a
    // field. For a canceled session, publish drops this update and settles the pending record
    // instead.
    if (!polish_gate()) return account_changed(transcription);

    // The duration covers failed insertions too, as it is reported before the outcome is looked
    // at.
    const std::uint64_t started = control_.clock.steady_ms();
    const auto failure =
        insert_finished_text(selected.text, target, [this] { return polish_gate(); });
    analytics::voice::insertion_duration(session, control_.clock.steady_ms() - started);
    timing.mark("textInsertionFinished", usable_bytes);

    dictation_state::NativeUpdate result;
    // A polish that fell back still counts as inserted and differs only in its notice. An
    // unconfirmed insertion has its own delivery value, apart from text known not to be inserted.
    if (!failure) {
        result.delivery = Delivery::inserted;
        result.notice = Coded(selected.status == polish::PolishStatus::fallback ? "polish_fallback"
                                                                                : "inserted");
    } else if (*failure == "INSERTION_UNCONFIRMED") {
        result.delivery = Delivery::unconfirmed;
        result.notice = Coded("insertion_unconfirmed");
    } else if (*failure == "ACCOUNT_CHANGED") {
        // Leaves before the result is filled in, so the update ends in the error phase.
        return account_changed(transcription);
    } else {
        result.delivery = Delivery::not_inserted;
        result.notice = Coded("insertion_failed").with("reason", *failure);
    }
    // The transcript stays the original wording even when the polished text was inserted; the
    // polished text travels in its own fields.
    result.transcript = transcription.text;
    result.output = selected.polished_text;
    result.polished_text = selected.polished_text;
    result.result_id = transcription.id;
    result.polish_status = selected.status;
    result.polish_style = selected.style;
    result.polish_error_code = selected.polish_error_code;
    publish(Phase::result, std::move(result));
}

}  // namespace quendle::macos
