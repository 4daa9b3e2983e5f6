#pragma once
// Enumerations that travel as lower-case strings: one table of names per
// enumeration, indexed by the enumerator's value.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace quendle {

// The index of `text` in `names` (exact, case-sensitive), or none.
inline std::optional<std::size_t> index_of_name(std::span<const std::string_view> names,
                                                std::string_view text) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return i;
    }
    return std::nullopt;
}

// Reads a JSON string that must be one of `names`; the error is the JSON
// decoder's message ("unknown variant `x`, expected one of ...").
inline Result<std::size_t, std::string> read_enum_name(std::span<const std::string_view> names,
                                                       const Json& value) {
    if (!value.is_string()) {
        return make_err("invalid type: " + std::string(value.type_name()) + ", expected a string");
    }
    const auto& text = value.get_ref<const std::string&>();
    if (auto index = index_of_name(names, text)) return *index;
    std::string message = "unknown variant `" + text + "`, expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) message += ", ";
        message += "`" + std::string(names[i]) + "`";
    }
    return make_err(std::move(message));
}

// The same for an enumeration type E with a nested `Value` enum whose values
// index `names`.
template <class E>
Result<E, std::string> read_enum(std::span<const std::string_view> names, const Json& value) {
    auto index = read_enum_name(names, value);
    if (!index) return make_err(std::move(index).error());
    return E(static_cast<typename E::Value>(index.value()));
}

}  // namespace quendle
