/*
 * Answers the pages' requests about the published dictation state and about pending results. The
 * registered handlers read arguments from the call, pass them to the functions above them, and
 * turn the outcome into JSON. Those functions reach the gate, the epoch, the server id and the
 * store through a shared ResultsContext. A scope that differs from the gate's gets an empty or
 * false answer rather than an error, while the pending-result functions do return an error when
 * the window check fails.
 */
#include "dictation_state/result_commands.h"

#include "config/windows.h"

namespace quendle::dictation_state {
namespace {

Json snapshot_reply(const std::optional<DictationSnapshot>& snapshot) {
    return snapshot ? snapshot->to_json() : Json(nullptr);
}

}  // namespace

std::optional<DictationSnapshot> get_dictation_state(const std::optional<std::string>& scope,
                                                     const ResultsContext& ctx) {
    // The scope is copied out first, so the gate's lock is already released when the store's lock
    // is taken below.
    const auto gate_scope = native_gate_scope(*ctx.gate);
    // Both sides are optional, so a given scope also fails when the gate holds none. Leaving the
    // scope out skips this check and asks for the gate's own account.
    if (scope && scope != gate_scope) return std::nullopt;
    const std::uint64_t epoch = ctx.epoch->get();
    return ctx.state->with(
        [&](const DictationStateStore& store) { return store.query(gate_scope, epoch); });
}

std::optional<DictationSnapshot> get_capsule_dictation_state(const ResultsContext& ctx) {
    // Scope and epoch are read inside the lock, so no publisher can replace the snapshot between
    // these reads and the query.
    return ctx.state->with([&](const DictationStateStore& store) {
        return store.query_capsule(native_gate_scope(*ctx.gate), ctx.epoch->get());
    });
}

// Gives false while the session is still running, for example in "recording", and also on a
// repeated call, since the first success already cleared the snapshot.
bool ack_dictation_state(std::uint64_t session_id, const ResultsContext& ctx) {
    return ctx.state->with(
        [&](DictationStateStore& store) { return store.acknowledge(session_id); });
}

Result<std::vector<PendingResult>, std::string> list_pending_dictation_results(
    shell::App& app, const std::string& window_label, const std::string& scope,
    const ResultsContext& ctx) {
    if (auto allowed = config::ensure_main_window(window_label); !allowed)
        return make_err(std::move(allowed).error());
    // Scope, epoch and server id are captured before the files are read, so that they can be
    // compared with fresh values afterwards.
    const auto gate_scope = native_gate_scope(*ctx.gate);
    if (gate_scope != scope) return std::vector<PendingResult>();
    const std::uint64_t epoch = ctx.epoch->get();
    const std::string server_id = ctx.server_id();
    auto listed = pending_dictation_results(app, scope, ctx);
    // A failed read is returned before the second check, so its error reaches the caller even if
    // the account changed meanwhile.
    if (!listed) return listed;
    // Reading the files takes a while; an account switch meanwhile must not
    // hand one account's results to another's page.
    if (native_gate_scope(*ctx.gate) != gate_scope || ctx.epoch->get() != epoch ||
        ctx.server_id() != server_id) {
        return std::vector<PendingResult>();
    }
    return listed;
}

Result<bool, std::string> ack_dictation_result(
    shell::App& app, const std::string& window_label, const std::string& scope,
    const std::string& result_id, std::uint64_t generation, std::uint64_t revision,
    const std::optional<std::string>& producer_id,
    const std::optional<HistorySupersession>& superseded_by, const ResultsContext& ctx) {
    if (auto allowed = config::ensure_main_window(window_label); !allowed)
        return make_err(std::move(allowed).error());
    // A missing producer id counts as not acknowledged and stops here, before the dereference in
    // the call below.
    if (native_gate_scope(*ctx.gate) != scope || !producer_id) return false;
    const bool acknowledged = acknowledge_dictation_result(
        app, scope, result_id, generation, revision, *producer_id, superseded_by, ctx);
    // A refused acknowledgement emits nothing. The emit result is dropped because the
    // acknowledgement has already succeeded and the caller must still get true.
    if (acknowledged) {
        // Keys in sorted order, as a map writes them.
        (void)app.emit("capsule-result-saved", Json{{"generation", generation},
                                                    {"localScopeId", scope},
                                                    {"resultId", result_id},
                                                    {"revision", revision}});
    }
    return acknowledged;
}

void register_dictation_state_commands(commands::CommandTable& table, const ResultsContext& ctx) {
    using commands::CommandContext;
    using commands::CommandResult;
    using commands::Run;
    const ResultsContext* c = &ctx;
    table.add({"get_dictation_state", Run::sync, [c](CommandContext& call) -> CommandResult {
                   QUENDLE_TRY(scope, call.args.optional<std::string>("localScopeId"));
                   return snapshot_reply(get_dictation_state(scope, *c));
               }});
    table.add({"get_capsule_dictation_state", Run::sync, [c](CommandContext&) -> CommandResult {
                   return snapshot_reply(get_capsule_dictation_state(*c));
               }});
    table.add({"ack_dictation_state", Run::sync, [c](CommandContext& call) -> CommandResult {
                   QUENDLE_TRY(session_id, call.args.required<std::uint64_t>("sessionId"));
                   return Json(ack_dictation_state(session_id, *c));
               }});
    table.add(
        {"list_pending_dictation_results", Run::sync, [c](CommandContext& call) -> CommandResult {
             QUENDLE_TRY(scope, call.args.required<std::string>("localScopeId"));
             auto listed = list_pending_dictation_results(call.app, call.window_label, scope, *c);
             if (!listed) return make_err(Json(std::move(listed).error()));
             // Starting from an array makes an empty list reach the page as [] and not as null.
             Json out = Json::array();
             for (const auto& r : listed.value()) out.push_back(r.to_json());
             return out;
         }});
    table.add({"ack_dictation_result", Run::sync, [c](CommandContext& call) -> CommandResult {
                   QUENDLE_TRY(scope, call.args.required<std::string>("localScopeId"));
                   QUENDLE_TRY(result_id, call.args.required<std::string>("resultId"));
                   QUENDLE_TRY(generation, call.args.required<std::uint64_t>("generation"));
                   QUENDLE_TRY(revision, call.args.required<std::uint64_t>("revision"));
                   // Read as optional so that a call without it gets the answer false from
                   // ack_dictation_result instead of an argument error.
                   QUENDLE_TRY(producer_id, call.args.optional<std::string>("producerId"));
                   QUENDLE_TRY(superseded_by, call.args.optional_record<HistorySupersession>(
                                                  "supersededBy", HistorySupersession::from_json));
                   auto acked =
                       ack_dictation_result(call.app, call.window_label, scope, result_id,
                                            generation, revision, producer_id, superseded_by, *c);
                   // Only the main-window check produces an error here; a refused acknowledgement
                   // travels as an ordinary reply of false.
                   if (!acked) return make_err(Json(std::move(acked).error()));
                   return Json(acked.value());
               }});
}

}  // namespace quendle::dictation_state
