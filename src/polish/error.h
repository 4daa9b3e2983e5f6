#pragma once
// Why a smart polish produced no text, and how much a polish changed a text.

#include <cstdint>
#include <string_view>

namespace quendle::polish {

class PolishError {
  public:
    enum Value : std::uint8_t { unauthorized, network, server, unknown, account_changed };
    constexpr PolishError(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // The stable code that results and usage analytics carry: "unauthorized",
    // "network", "server", "unknown" or "account_changed".
    std::string_view safe_code() const;

  private:
    Value v_;
};

// How much the polish changed the text, in basis points: the edit distance over
// Unicode scalar values (insertion, deletion and substitution each cost 1) per
// scalar value of the original (at least 1), rounded half up, at most 10000.
std::uint64_t change_rate_bps(std::string_view original, std::string_view polished);

}  // namespace quendle::polish
