#pragma once

#include <cstdint>
#include <string_view>

namespace quendle {

// Writes "[quendle] {message}\n" to standard error when QUENDLE_DEBUG is present
// in the environment (any value, the empty one included). Looks the variable up
// on every call and formats nothing when it is absent.
void debug_log(std::string_view message);

// Whether QUENDLE_DEBUG is present right now; for callers that would otherwise
// build an expensive message.
bool debug_enabled();

// Milliseconds since the Unix epoch from the wall clock; 0 before the epoch.
std::uint64_t unix_now_ms();

}  // namespace quendle
