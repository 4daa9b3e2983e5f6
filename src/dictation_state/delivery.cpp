/*
 * Takes each outcome of a recording through three steps: change the record in the shared list,
 * save it if it is a dictation, then tell the main page. The steps work on a copy of the record
 * that the list hands back, so the event needs no lock. In the other direction the page asks for
 * the merged results and acknowledges one by its exact generation and revision, which removes the
 * file before the list entry. A failed save is only reported to the caller; the state stays in
 * memory, and a later acknowledgement can write it again.
 */
#include "dictation_state/delivery.h"

#include <algorithm>
#include <array>

#include "analytics/voice/trackers.h"
#include "common/debug_log.h"
#include "config/app_config.h"
#include "config/settings.h"
#include "dictation_state/pending_store.h"
#include "session_store/website.h"

namespace quendle::dictation_state {
namespace {

// Indexed by the enum's numeric value, so the order must follow RecordingMode: translation is 2
// and picks the third name.
constexpr std::array<std::string_view, 3> kModeNames = {"dictation", "assistant", "translation"};

// The recording's outcome applied to its record; the revision is set by the list.
void apply_recording_update(PendingResult& r, RecordingMode mode, std::uint64_t duration_ms,
                            const std::string& fallback_target_language, Phase phase,
                            const NativeUpdate& update, std::uint64_t now_ms) {
    // The first result fixes when the dictation completed.
    if (!r.result_id) r.completed_at_ms = now_ms;
    // Must come after the test above, which asks whether an earlier update already brought an id.
    // An update without an id keeps the stored one, and until some update brings one the
    // completion time moves with each call.
    if (update.result_id) r.result_id = update.result_id;
    r.mode = std::string(recording_mode_name(mode));
    r.duration_ms = duration_ms;
    // The transcript and the polish fields are overwritten even by empty values, so each update
    // has to carry their full current state. Output and delivery below differ: an update without
    // them keeps what an earlier one stored.
    r.transcript = update.transcript;
    r.polished_text = update.polished_text;
    r.polish_status = update.polish_status;
    r.polish_style = update.polish_style;
    r.polish_error_code = update.polish_error_code;
    if (mode == RecordingMode::translation)
        r.target_language = update.target_language.value_or(fallback_target_language);
    if (update.output) r.output = update.output;
    if (update.delivery) r.delivery = update.delivery;
    // An error that arrives with another phase is not kept, and a later update in another phase
    // clears an earlier error.
    r.output_error = phase == Phase::error ? update.error : std::nullopt;
    // A canceled phase does not make the record final here; record_pending closes a canceled
    // dictation itself, after this function has run.
    r.final = phase == Phase::result || phase == Phase::error;
}

}  // namespace

std::string_view recording_mode_name(RecordingMode mode) {
    return kModeNames[static_cast<std::size_t>(mode)];
}

// The pointers are borrowed and must outlive the context. The server id and the directory are
// functions, evaluated at each use instead of being fixed at construction.
ResultsContext::ResultsContext()
    : pending(&PENDING_RESULTS()),
      state(&DICTATION_STATE()),
      epoch(&AUTH_EPOCH()),
      gate(&NATIVE_DICTATION_GATE()),
      server_id([] { return config::dictation_server_id(); }),
      directory([](shell::App& app) { return session_store::credential_directory(app); }),
      debug(config::kDebugBuild) {}

const ResultsContext& process_results() {
    static const auto* context = new ResultsContext();
    return *context;
}

bool record_pending(shell::App& app, const CapturedOwner& owner, std::uint64_t session_id,
                    RecordingMode mode, std::uint64_t duration_ms,
                    const std::string& fallback_target_language, Phase phase,
                    const NativeUpdate& update, const ResultsContext& ctx) {
    // Reported before any branch, so outcomes without a transcript are counted too.
    analytics::voice::duration(session_id, duration_ms);
    if (!update.transcript) {
        // In any other phase a missing transcript only means there is nothing to store yet, which
        // counts as success.
        if (phase != Phase::error && phase != Phase::canceled) return true;
        // Assistant and translation results are never written to disk, so without a transcript the
        // reservation is simply given back and no event goes out. A dictation goes through
        // finish_unselected_pending instead, because an earlier update may already have stored its
        // transcript.
        if (mode != RecordingMode::dictation) {
            ctx.pending->with([&](PendingResults& p) { p.release_session(session_id); });
            return true;
        }
        return finish_unselected_pending(app, owner.server_id, session_id, update.error, ctx);
    }
    // A canceled dictation delivered nothing, yet its transcript is the user's:
    // left open, the record could never be acknowledged and would hold one of
    // the list's places until the process ends.
    const bool canceled_dictation = phase == Phase::canceled && mode == RecordingMode::dictation;
    const std::uint64_t now_ms = unix_now_ms();
    std::optional<PendingResult> record;
    // Stays true for assistant and translation, which live in memory only. For a dictation the
    // save decides, and a session the list does not know gives false.
    bool persisted = true;
    {
        auto pending = ctx.pending->lock();
        record = pending->update_session(session_id, [&](PendingResult& r) {
            apply_recording_update(r, mode, duration_ms, fallback_target_language, phase, update,
                                   now_ms);
            // Runs after the normal update so that it overrides the delivery, output and polish
            // values just applied. The transcript survives, and the record becomes final.
            if (canceled_dictation) r.finish_not_inserted(update.error);
        });
        // Saved under the list's lock: a later revision cannot reach the file
        // before this one.
        if (mode == RecordingMode::dictation)
            persisted = persist_pending(app, owner.server_id, record, ctx);
    }
    emit_pending(app, record, ctx);
    return persisted;
}

bool finish_unselected_pending(shell::App& app, std::string_view server_id,
                               std::uint64_t session_id, std::optional<Coded> error,
                               const ResultsContext& ctx) {
    std::optional<PendingResult> record;
    bool persisted = false;
    {
        auto pending = ctx.pending->lock();
        record = pending->finish_unselected(session_id, std::move(error));
        // When the list returns no record, this gives false and emit_pending sends nothing, so
        // false does not always mean a failed write.
        persisted = persist_pending(app, server_id, record, ctx);
    }
    emit_pending(app, record, ctx);
    return persisted;
}

void emit_pending(shell::App& app, const std::optional<PendingResult>& record,
                  const ResultsContext& ctx) {
    if (!record || !app.window_exists(shell::kMainLabel)) return;
    if (pending_visible_to_main(*record, ctx)) {
        (void)app.emit_to(shell::kMainLabel, "native-dictation-result", record->to_json());
    } else {
        // Another account's or an older epoch's result: the page only learns
        // that something changed, never the text.
        (void)app.emit_to(shell::kMainLabel, "native-dictation-results-changed", Json(nullptr));
    }
}

bool pending_visible_to_main(const PendingResult& record, const ResultsContext& ctx) {
    // Both tests are needed: the same account can be signed in again under a newer epoch, and a
    // record from epoch 3 must stay hidden at epoch 4. A gate without a scope makes no record
    // visible.
    const auto scope = native_gate_scope(*ctx.gate);
    return scope && *scope == record.local_scope_id && record.auth_epoch == ctx.epoch->get();
}

bool persist_pending(shell::App& app, std::string_view server_id,
                     const std::optional<PendingResult>& record, const ResultsContext& ctx) {
    // Takes no list lock itself. The callers in this file hold it across the call, which keeps
    // saves in revision order.
    if (!record) return false;
    auto directory = ctx.directory(app);
    if (!directory) return false;
    return save_native_pending(directory.value(), server_id, ctx.debug, *record).ok();
}

void discard_pending_session(std::uint64_t session_id, const ResultsContext& ctx) {
    ctx.pending->with([&](PendingResults& p) { p.release_session(session_id); });
}

bool session_has_unsaved_text(std::string_view scope, std::uint64_t session_id,
                              const ResultsContext& ctx) {
    return ctx.pending->with(
        [&](PendingResults& p) { return p.session_has_unsaved_text(scope, session_id); });
}

Result<std::vector<PendingResult>, std::string> pending_dictation_results(
    shell::App& app, std::string_view scope, const ResultsContext& ctx) {
    std::string producer;
    std::vector<PendingResult> memory;
    // The producer id and the entries are copied under one lock, which is released before the slow
    // disk work. An update may therefore reach a file after this copy, and the merge below has to
    // compare revisions instead of preferring memory.
    ctx.pending->with([&](PendingResults& p) {
        producer = p.producer_id();
        memory = p.pending_for(scope);
    });
    auto directory = ctx.directory(app);
    if (!directory) return make_err(std::move(directory).error());
    // The process's own producer id goes along so that its unfinished results can be told from
    // those another process left behind.
    auto recovered =
        recover_native_pending(directory.value(), ctx.server_id(), ctx.debug, scope, producer);
    if (!recovered) return make_err(std::move(recovered).error());

    std::vector<PendingResult> out = std::move(recovered).value();
    // Results found only in memory are collected separately, so `out` does not grow while the loop
    // holds iterators into it, and the file results stay first.
    const auto on_disk = static_cast<std::ptrdiff_t>(out.size());
    std::vector<PendingResult> memory_only;
    for (auto& entry : memory) {
        auto it = std::find_if(out.begin(), out.begin() + on_disk, [&](const PendingResult& r) {
            // The generation is part of the identity, so two generations of one result are listed
            // side by side. The revision is not, since it picks the winner: memory at 5 replaces a
            // file at 3, while a file at 5 or later stays.
            return r.producer_id == entry.producer_id && r.result_id == entry.result_id &&
                   r.generation == entry.generation;
        });
        if (it == out.begin() + on_disk) {
            memory_only.push_back(std::move(entry));
        } else if (it->revision < entry.revision) {
            *it = std::move(entry);
        }
    }
    out.insert(out.end(), std::make_move_iterator(memory_only.begin()),
               std::make_move_iterator(memory_only.end()));
    return out;
}

bool acknowledge_dictation_result(shell::App& app, std::string_view scope,
                                  std::string_view result_id, std::uint64_t generation,
                                  std::uint64_t revision, std::string_view producer_id,
                                  const std::optional<HistorySupersession>& supersession,
                                  const ResultsContext& ctx) {
    if (supersession &&
        !supersession->matches(scope, result_id, generation, revision, producer_id)) {
        return false;
    }
    // Held to the end: no update may slip between the check of the newest
    // state and the deletion of its file.
    auto pending = ctx.pending->lock();
    std::optional<PendingResult> entry;
    for (auto& r : pending->pending_for(scope)) {
        // Generation and revision are left out of the search on purpose, so that a newer state is
        // found and refused below. If the page names revision 4 and memory holds 5, the call
        // returns false, even with a supersession. With no entry, as for a result of an earlier
        // process, the file alone decides.
        if (r.result_id == result_id && r.producer_id == producer_id) {
            entry = std::move(r);
            break;
        }
    }
    // The page saved a state that is no longer the newest.
    if (entry && !(entry->final && entry->generation == generation && entry->revision == revision))
        return false;

    auto directory = ctx.directory(app);
    if (!directory) return false;
    const std::string server_id = ctx.server_id();
    auto ack_file = [&] {
        return ack_native_pending(directory.value(), server_id, ctx.debug, scope, result_id,
                                  generation, revision, producer_id);
    };
    auto ack_memory = [&] {
        return pending->acknowledge(scope, result_id, generation, revision, producer_id);
    };
    auto acked = supersession ? ack_native_pending_with_history(
                                    directory.value(), server_id, ctx.debug, scope, result_id,
                                    generation, revision, producer_id, *supersession)
                              : ack_file();
    // The entry is still in memory after a failed file operation, so the page can acknowledge
    // again.
    if (!acked) return false;
    switch (acked.value()) {
        case PendingAck::absent:
            // No file exists, as for an assistant result, so the list alone decides whether the
            // state was known.
            return ack_memory();
        case PendingAck::deleted:
            // The answer is ignored: the file is gone, and a result recovered from an earlier
            // process has no entry to remove.
            ack_memory();
            return true;
        case PendingAck::mismatch:
            break;
    }
    // The file lags behind the final state in memory (a save failed earlier):
    // write that state, then the acknowledgement names exactly what is on disk.
    if (supersession || !entry) return false;
    (void)persist_pending(app, server_id, entry, ctx);
    // The save's own result is not needed, because this second attempt checks the file again. With
    // the file at revision 3 and memory final at 4, the first attempt mismatches, the save writes
    // 4 and this one deletes it. If the save failed, the mismatch repeats and the entry stays.
    auto again = ack_file();
    if (!again || again.value() != PendingAck::deleted) return false;
    ack_memory();
    return true;
}

}  // namespace quendle::dictation_state
