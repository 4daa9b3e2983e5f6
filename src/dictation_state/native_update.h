#pragma once
// What a publisher of the dictation pipeline sends with a phase: the values
// that the snapshot shows and that the pending result keeps. Every value is
// optional; a default update carries nothing and polish "not_requested".

#include <cstdint>
#include <optional>
#include <string>

#include "dictation_state/types.h"
#include "polish/style.h"

namespace quendle::dictation_state {

struct NativeUpdate {
    std::optional<std::uint64_t> started_at_ms;
    std::optional<std::uint64_t> limit_ms;
    std::optional<std::string> device_name;
    std::optional<std::string> result_id;
    std::optional<std::string> transcript;
    std::optional<std::string> output;
    std::optional<std::string> polished_text;
    // The translation target language used; translation mode only, and never
    // copied into the snapshot.
    std::optional<std::string> target_language;
    polish::PolishStatus polish_status = polish::PolishStatus::not_requested;
    std::optional<polish::PolishStyle> polish_style;
    std::optional<std::string> polish_error_code;
    std::optional<Delivery> delivery;
    std::optional<Coded> error;
    std::optional<Coded> notice;
};

}  // namespace quendle::dictation_state
