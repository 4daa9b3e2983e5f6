#pragma once
// The main page's proof that a history entry replaced a pending result: it may
// delete the result's file even when the file holds an older state.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace quendle::dictation_state {

struct HistorySupersession {
    std::string local_scope_id;
    std::string result_id;
    std::string producer_id;
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;

    // The history entry names this very result and generation with a strictly
    // newer revision; both numbers stay within 2^53 - 1, the page's exact range.
    bool matches(std::string_view scope, std::string_view result, std::uint64_t pending_generation,
                 std::uint64_t pending_revision, std::string_view producer) const;

    // Exactly the five keys "localScopeId", "resultId", "producerId",
    // "generation", "revision" (u64); a missing or extra key fails.
    static Result<HistorySupersession, std::string> from_json(const Json& value);
};

}  // namespace quendle::dictation_state
