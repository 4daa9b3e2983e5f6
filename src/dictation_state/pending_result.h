#pragma once
// One result awaiting acknowledgement by the main page: the payload of
// "native-dictation-result" and the content of a pending-result file.
//
// Identity: local scope id, producer id (the process that made this
// generation), result id, generation and revision. Generations change when a
// result is regenerated, revisions on every update; both come from one
// per-process counter, so an acknowledgement names exactly one saved state.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "dictation_state/types.h"
#include "polish/style.h"

namespace quendle::dictation_state {

struct PendingResult {
    std::string local_scope_id;
    std::string producer_id;               // UUID text; empty in a regeneration request
    std::uint64_t session_id = 0;          // 0 for a record made by a regeneration request
    std::optional<std::string> result_id;  // absent until the first result update
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;  // 0 at reservation
    bool final = false;          // the state is complete (result or error)
    bool regenerated = false;
    std::uint64_t auth_epoch = 0;  // written as decimal text
    std::string mode = "dictation";
    std::optional<std::string> transcript;
    std::optional<std::string> output;
    std::optional<std::string> polished_text;
    polish::PolishStatus polish_status = polish::PolishStatus::not_requested;
    std::optional<polish::PolishStyle> polish_style;
    std::optional<std::string> polish_error_code;
    std::optional<Coded> output_error;
    std::optional<Delivery> delivery;
    std::optional<std::string> target_language;  // translation mode only
    std::uint64_t duration_ms = 0;
    std::uint64_t completed_at_ms = 0;

    bool operator==(const PendingResult&) const = default;

    // Ends a dictation whose text reached nobody: final, not inserted, with
    // nothing produced from the transcript kept.
    void finish_not_inserted(std::optional<Coded> error);

    // All 21 keys in their fixed order; absent values as null.
    Json to_json() const;
    // Optional keys may be missing (null); a missing required key fails;
    // "authEpoch" must be a string holding a decimal u64; unknown keys are ignored.
    static Result<PendingResult, std::string> from_json(const Json& value);
};

}  // namespace quendle::dictation_state
