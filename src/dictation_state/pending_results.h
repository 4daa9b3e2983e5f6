#pragma once
// The results that wait for the main page to store them in the account's
// history. Every operation runs while the caller holds PENDING_RESULTS; the
// glue that announces results draws, updates and copies under one hold, so
// revision order equals the order in which updates were applied.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "common/result.h"
#include "dictation_state/pending_result.h"

namespace quendle::dictation_state {

enum class PendingError {
    Full,  // the list already holds 32 entries ("history_write_failed" / "pending_full")
    Busy,  // the result's newest generation is not final yet ("server" / "busy")
};

class PendingResults {
  public:
    static constexpr std::size_t kCapacity = 32;
    using Change = std::function<void(PendingResult&)>;

    // An unfilled record: mode "dictation", nothing produced yet, numbered 0.
    static PendingResult blank(std::string scope, std::uint64_t session_id, std::uint64_t epoch);

    // The one counter behind generations and revisions; the first value is 1.
    std::uint64_t next();
    // This process's producer id (a random UUID), made on first use.
    const std::string& producer_id();

    // Appends a blank record with a fresh generation (revision 0) before a
    // recording begins; Full with 32 entries, whoever they belong to.
    Result<void, PendingError> reserve(std::string scope, std::uint64_t session_id,
                                       std::uint64_t epoch);
    // Applies `change` to the recording's record (not a regenerated one) under
    // a fresh revision. The value is drawn before the search, so a search that
    // finds nothing still uses it up.
    std::optional<PendingResult> update_session(std::uint64_t session_id, const Change& change);
    // A dictation the user did not get: finalised as not inserted when its
    // record holds a transcript, otherwise the reservation is released.
    std::optional<PendingResult> finish_unselected(std::uint64_t session_id,
                                                   std::optional<Coded> error);
    // Removes the session's unfilled reservations; records with a result id stay.
    void release_session(std::uint64_t session_id);
    // Starts a new generation of a final result, or adds a result that only the
    // page still has. Two values are drawn first, even when it fails.
    Result<PendingResult, PendingError> begin_regeneration(PendingResult request);
    // Applies `change` to exactly that generation under a fresh revision; an
    // older generation finds nothing.
    std::optional<PendingResult> update_generation(std::string_view scope,
                                                   std::string_view result_id,
                                                   std::uint64_t generation, const Change& change);
    // Removes the final entries that match all five values; a non-final entry
    // is never removed.
    bool acknowledge(std::string_view scope, std::string_view result_id, std::uint64_t generation,
                     std::uint64_t revision, std::string_view producer_id);
    // Copies of the scope's entries that have a result id, in list order.
    std::vector<PendingResult> pending_for(std::string_view scope) const;
    static bool same_result(const PendingResult& entry, std::string_view scope,
                            std::string_view result_id);
    // Some entry of that scope and session holds a transcript or an output.
    bool session_has_unsaved_text(std::string_view scope, std::uint64_t session_id) const;

    const std::vector<PendingResult>& results() const { return results_; }

  private:
    PendingResult* recording_entry(std::uint64_t session_id);

    std::vector<PendingResult> results_;
    std::optional<std::string> producer_;
    std::uint64_t generation_counter_ = 0;
};

// The process-wide list behind its mutex (PENDING_RESULTS), created once and
// never destroyed.
Guarded<PendingResults>& PENDING_RESULTS();

}  // namespace quendle::dictation_state
