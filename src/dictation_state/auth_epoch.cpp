/*
 * Wraps one process-wide atomic counter in free functions and carries its values through JSON as
 * decimal strings, because a JavaScript number is exact only up to 2^53 - 1. Reading goes through
 * deserialize_decimal, which reports a wrong type or bad text as a message, and parse_decimal_u64,
 * which holds the digit and range rules.
 */
#include "dictation_state/auth_epoch.h"

#include <charconv>

namespace quendle::dictation_state {

AuthEpoch& AUTH_EPOCH() {
    // The first caller constructs it, even when threads race. It stays on the heap so that a
    // thread still running during static destruction can read it.
    static AuthEpoch* epoch = new AuthEpoch();
    return *epoch;
}

std::uint64_t auth_epoch() {
    return AUTH_EPOCH().get();
}
std::uint64_t bump_auth_epoch() {
    return AUTH_EPOCH().bump();
}
bool bump_auth_epoch_if(std::uint64_t expected) {
    return AUTH_EPOCH().bump_if(expected);
}

bool captured_before(std::uint64_t a, std::uint64_t b) {
    return a < b;
}

// With new_epoch 4, a latest epoch of 3 or none hides the board, and 4 leaves it.
bool board_hidden_for(std::optional<std::uint64_t> latest, std::uint64_t new_epoch) {
    return !latest || *latest < new_epoch;
}

Json serialize_decimal(std::uint64_t value) {
    return Json(std::to_string(value));
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits can still overflow: 18446744073709551616, one above the maximum, fails here. Leading
    // zeros pass, so "007" reads as 7.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result<std::uint64_t, std::string> deserialize_decimal(const Json& value) {
    if (!value.is_string()) {
        return make_err("invalid type: " + std::string(value.type_name()) +
                        ", expected a decimal string");
    }
    const auto& text = value.get_ref<const std::string&>();
    if (auto parsed = parse_decimal_u64(text)) return *parsed;
    return make_err("invalid value: string \"" + text + "\", expected a decimal u64");
}

}  // namespace quendle::dictation_state
