#pragma once
// The published state of one native dictation: the payload of
// "dictation-state", which both pages render.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "dictation_state/types.h"
#include "polish/style.h"

namespace quendle::dictation_state {

struct DictationSnapshot {
    std::uint8_t version = 1;
    std::uint64_t seq = 0;  // 0 until the store accepts the snapshot
    std::uint64_t session_id = 0;
    std::string source = "native";
    std::string mode;  // "dictation", "assistant" or "translation"
    Phase phase;
    std::optional<std::string> local_scope_id;  // none when the snapshot has no owner
    std::string auth_epoch;                     // decimal text
    std::optional<std::uint64_t> started_at_ms;
    std::optional<std::uint64_t> limit_ms;
    std::optional<std::string> device_name;
    std::optional<std::string> result_id;
    std::optional<std::string> transcript;
    std::optional<std::string> output;
    std::optional<std::string> polished_text;
    polish::PolishStatus polish_status = polish::PolishStatus::not_requested;
    std::optional<polish::PolishStyle> polish_style;
    std::optional<std::string> polish_error_code;
    std::optional<Delivery> delivery;
    std::optional<Coded> error;
    std::optional<Coded> notice;

    // A fresh snapshot under the current AUTH_EPOCH: version 1, seq 0, source
    // "native", polish not requested, every optional value absent. The
    // publisher fills the rest and, for a recording with an owner, the owner's
    // scope and epoch.
    static DictationSnapshot create(std::uint64_t session_id, std::string mode, Phase phase);

    // All 21 keys in their fixed order; absent values as null.
    Json to_json() const;

    bool operator==(const DictationSnapshot&) const = default;
};

}  // namespace quendle::dictation_state
