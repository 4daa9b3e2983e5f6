/*
 * Holds the dictation results that are still being filled or are waiting to be acknowledged. A
 * recording reserves an entry, updates change it in place and hand back a copy, and an
 * acknowledgement naming its final state takes it out. A regeneration reopens a final entry or
 * appends one; from then on updates reach it by scope, result id and generation instead of by
 * session. No method here takes the lock itself.
 */
#include "dictation_state/pending_results.h"

#include <algorithm>

#include "common/encoding.h"

namespace quendle::dictation_state {

PendingResult PendingResults::blank(std::string scope, std::uint64_t session_id,
                                    std::uint64_t epoch) {
    PendingResult r;
    r.local_scope_id = std::move(scope);
    r.session_id = session_id;
    r.auth_epoch = epoch;
    return r;
}

std::uint64_t PendingResults::next() {
    return ++generation_counter_;
}

// The id stays the same for the life of the list, because acknowledge compares it with the one
// copied into each entry.
const std::string& PendingResults::producer_id() {
    if (!producer_) producer_ = uuid_v4();
    return *producer_;
}

Result<void, PendingError> PendingResults::reserve(std::string scope, std::uint64_t session_id,
                                                   std::uint64_t epoch) {
    // Checked before a number is drawn, so a refused reservation leaves the counter alone. On a
    // new list the first reserve gives generation 1, and an update right after it gives revision
    // 2.
    if (results_.size() >= kCapacity) return make_err(PendingError::Full);
    PendingResult r = blank(std::move(scope), session_id, epoch);
    r.producer_id = producer_id();
    r.generation = next();
    results_.push_back(std::move(r));
    return {};
}

// The pointer leads into results_, so it must not be kept across a push_back or an erase.
// Regenerated entries are passed over so that a late update from the recording cannot overwrite
// the regeneration's work.
PendingResult* PendingResults::recording_entry(std::uint64_t session_id) {
    auto it = std::find_if(results_.begin(), results_.end(), [&](const PendingResult& r) {
        return r.session_id == session_id && !r.regenerated;
    });
    return it == results_.end() ? nullptr : &*it;
}

std::optional<PendingResult> PendingResults::update_session(std::uint64_t session_id,
                                                            const Change& change) {
    const std::uint64_t revision = next();
    PendingResult* entry = recording_entry(session_id);
    if (!entry) return std::nullopt;
    change(*entry);
    // Set after the callback has run, so a revision written by the callback does not survive.
    entry->revision = revision;
    return *entry;
}

std::optional<PendingResult> PendingResults::finish_unselected(std::uint64_t session_id,
                                                               std::optional<Coded> error) {
    // The same entry that update_session would change decides, so a record
    // without a transcript is never finalised.
    const PendingResult* entry = recording_entry(session_id);
    if (!entry || !entry->transcript) {
        release_session(session_id);
        return std::nullopt;
    }
    return update_session(session_id,
                          [&](PendingResult& r) { r.finish_not_inserted(std::move(error)); });
}

void PendingResults::release_session(std::uint64_t session_id) {
    std::erase_if(results_, [&](const PendingResult& r) {
        return r.session_id == session_id && !r.regenerated && !r.result_id;
    });
}

Result<PendingResult, PendingError> PendingResults::begin_regeneration(PendingResult request) {
    const std::string result_id = request.result_id.value_or("");
    const std::uint64_t generation = next();
    const std::uint64_t revision = next();
    // An entry without a result id never matches, so a bare reservation cannot be reopened here.
    auto it = std::find_if(results_.begin(), results_.end(), [&](const PendingResult& r) {
        return same_result(r, request.local_scope_id, result_id);
    });
    if (it != results_.end()) {
        if (!it->final) return make_err(PendingError::Busy);
        // The transcript and output already held stay; only the fields below change. The new
        // generation makes updates and acknowledgements for the old one miss. Capacity is not
        // checked on this path because no entry is added.
        it->generation = generation;
        it->producer_id = producer_id();
        it->revision = revision;
        it->regenerated = true;
        it->final = false;
        it->output_error.reset();
        it->auth_epoch = request.auth_epoch;
        return *it;
    }
    if (results_.size() >= kCapacity) return make_err(PendingError::Full);
    request.producer_id = producer_id();
    request.generation = generation;
    request.revision = revision;
    request.regenerated = true;
    request.final = false;
    request.output_error.reset();
    results_.push_back(std::move(request));
    return results_.back();
}

std::optional<PendingResult> PendingResults::update_generation(std::string_view scope,
                                                               std::string_view result_id,
                                                               std::uint64_t generation,
                                                               const Change& change) {
    const std::uint64_t revision = next();
    auto it = std::find_if(results_.begin(), results_.end(), [&](const PendingResult& r) {
        return same_result(r, scope, result_id) && r.generation == generation;
    });
    if (it == results_.end()) return std::nullopt;
    change(*it);
    it->revision = revision;
    return *it;
}

bool PendingResults::acknowledge(std::string_view scope, std::string_view result_id,
                                 std::uint64_t generation, std::uint64_t revision,
                                 std::string_view producer_id) {
    // The revision must match so that a newer state is not dropped unseen: with an entry final at
    // revision 10, an acknowledgement of revision 9 removes nothing.
    const auto removed = std::erase_if(results_, [&](const PendingResult& r) {
        return r.final && same_result(r, scope, result_id) && r.generation == generation &&
               r.revision == revision && r.producer_id == producer_id;
    });
    return removed > 0;
}

std::vector<PendingResult> PendingResults::pending_for(std::string_view scope) const {
    std::vector<PendingResult> out;
    for (const auto& r : results_) {
        if (r.local_scope_id == scope && r.result_id) out.push_back(r);
    }
    return out;
}

bool PendingResults::same_result(const PendingResult& entry, std::string_view scope,
                                 std::string_view result_id) {
    return entry.local_scope_id == scope && entry.result_id && *entry.result_id == result_id;
}

// Presence decides, not length: an empty transcript counts too, and so do final and regenerated
// entries.
bool PendingResults::session_has_unsaved_text(std::string_view scope,
                                              std::uint64_t session_id) const {
    return std::any_of(results_.begin(), results_.end(), [&](const PendingResult& r) {
        return r.local_scope_id == scope && r.session_id == session_id &&
               (r.transcript || r.output);
    });
}

Guarded<PendingResults>& PENDING_RESULTS() {
    // C++ initialises a function's static once even when threads race, and since the object is
    // never deleted, code running at process exit can still lock it.
    static auto* results = new Guarded<PendingResults>();
    return *results;
}

}  // namespace quendle::dictation_state
