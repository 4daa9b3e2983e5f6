#pragma once
// The polish style a user picked and the polish outcome of a result. Both
// travel in JSON (commands, snapshots, pending results) as lower-case names.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace quendle::polish {

class PolishStyle {
  public:
    enum Value : std::uint8_t { standard, concise, formal };
    constexpr PolishStyle(Value v = standard) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // Exactly "standard", "concise" or "formal" (case-sensitive, no trimming);
    // anything else fails with "invalid polish style".
    static Result<PolishStyle, std::string> parse(std::string_view name);
    std::string_view as_str() const;

    Json to_json() const { return Json(std::string(as_str())); }
    // Accepts only the three names.
    static Result<PolishStyle, std::string> from_json(const Json& value);

  private:
    Value v_;
};

class PolishStatus {
  public:
    enum Value : std::uint8_t { not_requested, succeeded, fallback };
    constexpr PolishStatus(Value v = not_requested) : v_(v) {}
    constexpr operator Value() const { return v_; }

    std::string_view as_str() const;
    Json to_json() const { return Json(std::string(as_str())); }
    static Result<PolishStatus, std::string> from_json(const Json& value);

  private:
    Value v_;
};

inline constexpr char kInvalidPolishStyle[] = "invalid polish style";

}  // namespace quendle::polish
