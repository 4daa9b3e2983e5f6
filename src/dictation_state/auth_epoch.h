#pragma once
// The account epoch: the guard that keeps one signed-in account's results from
// reaching another. Every change of the signed-in account raises it; every
// recording and snapshot carries the epoch it started under, and anything from
// an older epoch is refused.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace quendle::dictation_state {

// A u64 counter that starts at 1 and only grows; every access is sequentially
// consistent.
class AuthEpoch {
  public:
    std::uint64_t get() const { return value_.load(); }
    // Adds 1 and returns the new value.
    std::uint64_t bump() { return value_.fetch_add(1) + 1; }
    // Replaces `expected` by `expected + 1` in one compare-and-exchange; false
    // when the epoch had already moved, so a stale rejection cannot undo a newer
    // account change.
    bool bump_if(std::uint64_t expected) {
        return value_.compare_exchange_strong(expected, expected + 1);
    }

  private:
    std::atomic<std::uint64_t> value_{1};
};

// The process-wide epoch (AUTH_EPOCH), created once and never destroyed.
AuthEpoch& AUTH_EPOCH();

// Operations on the process-wide epoch.
std::uint64_t auth_epoch();
std::uint64_t bump_auth_epoch();
bool bump_auth_epoch_if(std::uint64_t expected);

// True when a recording captured under epoch `a` belongs to an account that
// epoch `b` replaced (a < b).
bool captured_before(std::uint64_t a, std::uint64_t b);
// True when there is no latest epoch or it is older than `new_epoch`: the
// overlay of an older account must be hidden.
bool board_hidden_for(std::optional<std::uint64_t> latest, std::uint64_t new_epoch);

// Epochs travel in JSON as decimal strings.
Json serialize_decimal(std::uint64_t value);
// Reads a JSON string holding a plain decimal u64; anything else fails.
Result<std::uint64_t, std::string> deserialize_decimal(const Json& value);
// Digits only (no sign, no blanks), within u64.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace quendle::dictation_state
