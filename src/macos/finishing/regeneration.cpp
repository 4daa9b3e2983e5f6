/*
 * Runs the follow-up again for a result that is already stored. regenerate_follow_up works on the
 * command's thread: it checks admission and credentials, opens a generation in the pending
 * results, announces it and spawns a thread. That thread calls native_follow_up and writes the
 * closing publish into the same generation, found by scope, result id and generation number. Once
 * opened, a generation has to be made final, either by the thread or by the failed-spawn path.
 * Each change to the stored record is followed by emit_pending.
 */
#include "macos/finishing/regeneration.h"

#include "config/native_session.h"
#include "dictation_state/readiness_gate.h"

namespace quendle::macos {
namespace {

using dictation_state::CapturedOwner;
using dictation_state::Coded;
using dictation_state::Delivery;
using dictation_state::PendingResult;
using dictation_state::Phase;
using dictation_state::ResultsContext;

// Everything the thread needs, copied: the command has returned by then.
struct RegenerationJob {
    // Both pointers are borrowed, so the application and the results context must outlive the
    // thread; the other fields are owned.
    shell::App* app;
    const ResultsContext* results;
    RegenerationRequest request;
    std::uint64_t generation;
    FollowUpContext follow_up;
};

void run_regeneration(const RegenerationJob& job) {
    const ResultsContext& ctx = *job.results;
    // The cast relies on admission having let through only modes 1 and 2.
    const auto mode = static_cast<RecordingMode>(job.request.mode);
    native_follow_up(
        job.follow_up, regeneration_transcription(job.request), mode,
        [&](Phase phase, const dictation_state::NativeUpdate& update) {
            // Only the stored result tells the page; no capsule shows a
            // regeneration.
            if (phase == Phase::thinking) return;
            // The lock is a temporary that ends with this statement, so the emit below runs
            // without holding it.
            auto stored = ctx.pending->lock()->update_generation(
                job.request.local_scope_id, job.request.result_id, job.generation,
                [&](PendingResult& entry) { store_regenerated_text(entry, phase, update); });
            dictation_state::emit_pending(*job.app, stored, ctx);
        });
}

}  // namespace

std::optional<Coded> regeneration_admission_error(const RegenerationRequest& request,
                                                  const std::optional<std::string>& gate_scope,
                                                  bool session_authorized,
                                                  const std::optional<std::string>& api_base_url) {
    if (request.mode != 1 && request.mode != 2)
        return Coded("server").with("reason", "not_regenerable");
    // An absent gate scope compares unequal to any id, so having no gate scope is refused like a
    // foreign one.
    if (gate_scope != request.local_scope_id || !session_authorized) return Coded("unauthorized");
    if (!api_base_url) return Coded("network").with("reason", "not_configured");
    return std::nullopt;
}

std::string regeneration_target_language(const std::optional<std::string>& requested,
                                         std::string_view target_setting) {
    // Anything else, such as "fr" or no value, falls back to the setting, which may still be
    // "auto".
    if (requested == "zh" || requested == "en") return *requested;
    return std::string(target_setting);
}

dictation_state::PendingResult regeneration_record(const RegenerationRequest& request,
                                                   std::uint64_t auth_epoch,
                                                   std::string_view target) {
    const auto mode = static_cast<RecordingMode>(request.mode);
    dictation_state::PendingResult record;
    record.local_scope_id = request.local_scope_id;
    record.result_id = request.result_id;
    record.regenerated = true;
    record.auth_epoch = auth_epoch;
    record.mode = std::string(dictation_state::recording_mode_name(mode));
    record.transcript = request.transcript;
    record.delivery = Delivery::not_applicable;
    if (mode == RecordingMode::translation) record.target_language = std::string(target);
    record.duration_ms = request.duration_ms;
    record.completed_at_ms = request.completed_at_ms;
    return record;
}

Coded regeneration_refusal(dictation_state::PendingError error) {
    if (error == dictation_state::PendingError::Busy) return Coded("server").with("reason", "busy");
    return Coded("history_write_failed").with("reason", "pending_full");
}

// No language code is set, so an "auto" target is later resolved without a detected language.
NativeTranscription regeneration_transcription(const RegenerationRequest& request) {
    NativeTranscription transcription;
    transcription.id = request.result_id;
    transcription.text = request.transcript;
    return transcription;
}

void store_regenerated_text(dictation_state::PendingResult& entry, Phase phase,
                            const dictation_state::NativeUpdate& update) {
    // A failure carries no output and so leaves the entry's output as it was, while a success also
    // clears an earlier output error.
    if (update.output) entry.output = update.output;
    entry.output_error = phase == Phase::error ? update.error : std::nullopt;
    entry.final = true;
}

void fail_regeneration_busy(dictation_state::PendingResult& entry) {
    entry.output_error = Coded("server").with("reason", "busy");
    entry.final = true;
}

Result<std::uint64_t, Coded> regenerate_follow_up(shell::App& app,
                                                  const RegenerationRequest& request,
                                                  const RegenerationServices& services) {
    const ResultsContext& ctx = *services.results;
    // The epoch is captured once, and both the stored record and the later owner check use it. A
    // sign-in change after this point can thus be noticed before the request goes out.
    const CapturedOwner owner{request.local_scope_id, ctx.server_id(), ctx.epoch->get()};
    const auto base_url = services.api_base_url();
    if (auto refused =
            regeneration_admission_error(request, dictation_state::native_gate_scope(*ctx.gate),
                                         config::NATIVE_SESSION_AUTHORIZED().load(), base_url)) {
        return make_err(std::move(*refused));
    }
    CredentialAccess credentials = services.credentials(owner);
    // A trial read, made before a generation is opened so that missing credentials leave nothing
    // to clean up. The thread reads them again when it runs.
    if (auto tried = credentials.get(); !tried) return make_err(tried.error());
    const std::string target =
        regeneration_target_language(request.target_language, services.target_setting());

    // From here on a generation is open, and each later exit must see it made final.
    auto opened = ctx.pending->lock()->begin_regeneration(
        regeneration_record(request, owner.auth_epoch, target));
    if (!opened) return make_err(regeneration_refusal(opened.error()));
    const std::uint64_t generation = opened.value().generation;
    // Sent before the thread starts, so the page hears of the new generation ahead of its outcome.
    dictation_state::emit_pending(app, opened.value(), ctx);

    FollowUpContext follow_up;
    follow_up.owner = owner;
    follow_up.api_base_url = *base_url;
    follow_up.target_setting = target;
    follow_up.credentials = std::move(credentials);
    // The owner is checked against the same state the command read.
    follow_up.owner_is_current = [&ctx](const CapturedOwner& o) {
        return o.is_current(dictation_state::native_gate_scope(*ctx.gate), ctx.server_id(),
                            ctx.epoch->get());
    };
    RegenerationJob job{&app, &ctx, request, generation, std::move(follow_up)};
    // The job owns a copy of the request, since the caller's reference ends when the command
    // returns.
    auto started = services.spawner->spawn("quendle-native-regenerate",
                                           [job = std::move(job)] { run_regeneration(job); });
    if (started) return generation;

    // A generation that never runs would refuse every later regeneration of
    // this result as busy; it ends here instead.
    auto failed = ctx.pending->lock()->update_generation(request.local_scope_id, request.result_id,
                                                         generation, fail_regeneration_busy);
    dictation_state::emit_pending(app, failed, ctx);
    return make_err(Coded("server").with("reason", "busy"));
}

}  // namespace quendle::macos
