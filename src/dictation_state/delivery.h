#pragma once
// The glue between the dictation pipeline and the pending results: every
// outcome updates the session's record, dictation records are saved to disk,
// and the main page hears about it; the main page lists the results (memory
// merged with the files a previous process left) and acknowledges exactly the
// state it stored.
//
// Locks: PENDING_RESULTS is held across the file save of an update and across
// the whole acknowledgement, so the file and the list never disagree about
// which state is newest; the listing reads files without it. PENDING_RESULTS
// comes before the store's file lock. Events go out after every lock is
// released.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "common/result.h"
#include "dictation_state/auth_epoch.h"
#include "dictation_state/history_supersession.h"
#include "dictation_state/native_update.h"
#include "dictation_state/pending_results.h"
#include "dictation_state/readiness_gate.h"
#include "dictation_state/store.h"
#include "dictation_state/types.h"
#include "shell/shell.h"

namespace quendle::dictation_state {

enum class RecordingMode : std::uint8_t { dictation = 0, assistant = 1, translation = 2 };
std::string_view recording_mode_name(RecordingMode mode);

// The process-wide state the glue and the result commands read. The default
// points at the process's own objects; tests point it at fresh ones.
struct ResultsContext {
    ResultsContext();

    Guarded<PendingResults>* pending;
    Guarded<DictationStateStore>* state;
    AuthEpoch* epoch;
    Guarded<NativeDictationGate>* gate;
    // The current dictation server id.
    std::function<std::string()> server_id;
    // The application data directory, or "failed to resolve app data directory ({})".
    std::function<Result<std::string, std::string>(shell::App&)> directory;
    bool debug;  // the build flavour of the file names
};

// The process's context, created once and never destroyed.
const ResultsContext& process_results();

// One outcome of the finishing step. True when the record was saved or needed
// no saving; false when a dictation record could not be saved or was not found.
bool record_pending(shell::App& app, const CapturedOwner& owner, std::uint64_t session_id,
                    RecordingMode mode, std::uint64_t duration_ms,
                    const std::string& fallback_target_language, Phase phase,
                    const NativeUpdate& update, const ResultsContext& ctx = process_results());
// A dictation that delivered nothing: finalised as not inserted when its
// transcript is known, otherwise its reservation is released. True when saved.
bool finish_unselected_pending(shell::App& app, std::string_view server_id,
                               std::uint64_t session_id, std::optional<Coded> error,
                               const ResultsContext& ctx = process_results());
// Tells the main page: the record itself when it belongs to the gate's account
// at the current epoch, otherwise only "native-dictation-results-changed".
void emit_pending(shell::App& app, const std::optional<PendingResult>& record,
                  const ResultsContext& ctx = process_results());
bool pending_visible_to_main(const PendingResult& record,
                             const ResultsContext& ctx = process_results());
// Saves one record to its file; every failure is false.
bool persist_pending(shell::App& app, std::string_view server_id,
                     const std::optional<PendingResult>& record,
                     const ResultsContext& ctx = process_results());
// Releases the session's unfilled reservation (the capsule was dismissed).
void discard_pending_session(std::uint64_t session_id,
                             const ResultsContext& ctx = process_results());
bool session_has_unsaved_text(std::string_view scope, std::uint64_t session_id,
                              const ResultsContext& ctx = process_results());

// The account's files (another process's unfinished ones finalised) with this
// process's newer states in their place, then the results only memory holds.
Result<std::vector<PendingResult>, std::string> pending_dictation_results(
    shell::App& app, std::string_view scope, const ResultsContext& ctx = process_results());
// Deletes the result's file and entry when the page stored exactly its newest
// final state (or a history entry supersedes it). Every refusal is false.
bool acknowledge_dictation_result(shell::App& app, std::string_view scope,
                                  std::string_view result_id, std::uint64_t generation,
                                  std::uint64_t revision, std::string_view producer_id,
                                  const std::optional<HistorySupersession>& supersession,
                                  const ResultsContext& ctx = process_results());

}  // namespace quendle::dictation_state
