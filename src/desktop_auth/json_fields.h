#pragma once
// Reading the members of the service's and the store's JSON records. Each
// reader returns false when the member has the wrong type (or is missing and
// required), and leaves `out` alone when an optional member is absent.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace quendle::desktop_auth {

bool read_string_field(const Json& object, const char* key, std::string& out, bool required = true);
// Absent and null both leave `out` empty.
bool read_nullable_string_field(const Json& object, const char* key,
                                std::optional<std::string>& out);
// Only exact non-negative integers.
bool read_u64_field(const Json& object, const char* key, std::uint64_t& out, bool required = true);

}  // namespace quendle::desktop_auth
