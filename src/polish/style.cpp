/*
 * Converts polish styles and statuses to and from their names, using one table for each in both
 * directions.
 */
#include "polish/style.h"

#include <array>

#include "common/enum_names.h"

namespace quendle::polish {
namespace {
// A name's position is its enum value, so "concise" at index 1 is Value 1. Reordering or adding a
// name must be matched in the enum.
constexpr std::array<std::string_view, 3> kStyleNames = {"standard", "concise", "formal"};
constexpr std::array<std::string_view, 3> kStatusNames = {"not_requested", "succeeded", "fallback"};
}  // namespace

Result<PolishStyle, std::string> PolishStyle::parse(std::string_view name) {
    // A found index is cast straight to the enum, which relies on that order.
    if (auto index = index_of_name(kStyleNames, name))
        return PolishStyle(static_cast<Value>(*index));
    return make_err(std::string(kInvalidPolishStyle));
}

std::string_view PolishStyle::as_str() const {
    return kStyleNames[v_];
}

Result<PolishStyle, std::string> PolishStyle::from_json(const Json& value) {
    return read_enum<PolishStyle>(kStyleNames, value);
}

std::string_view PolishStatus::as_str() const {
    return kStatusNames[v_];
}

Result<PolishStatus, std::string> PolishStatus::from_json(const Json& value) {
    return read_enum<PolishStatus>(kStatusNames, value);
}

}  // namespace quendle::polish
