#pragma once
// JSON helpers shared by every module. `Json` keeps keys in insertion order
// (records with a fixed key order); `SortedJson` writes keys sorted (maps).

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quendle {

using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;

// How deeply arrays and objects may nest in text we read. Deeper values are
// refused before they are built: copying or printing one recurses once per
// level, and text from outside could otherwise exhaust a thread's stack.
inline constexpr int kMaxJsonDepth = 128;

// Parses `text` as one JSON value. Unlike a plain parse, an object that repeats
// a key is refused ("duplicate key ..."), so a record can never be read with a
// value the writer did not mean. Text nested deeper than kMaxJsonDepth ("JSON
// nested deeper than 128 levels") or holding a NUL byte is refused too. Errors
// are human-readable messages.
Result<Json, std::string> parse_json_strict(std::string_view text);

// Lenient parse (duplicate keys: the last one wins), with the same depth and
// NUL limits. Errors are messages.
Result<Json, std::string> parse_json(std::string_view text);

// Exact integer kinds: only JSON integers qualify, so -1, 1.5, 7.0 and "7" are
// all refused for an unsigned 64-bit value.
std::optional<std::uint64_t> json_exact_u64(const Json& value);
std::optional<std::int64_t> json_exact_i64(const Json& value);

// The value reached by following object members named `keys` in turn; null
// when a member is missing or a value on the way is not an object.
const Json* json_member_at(const Json& value, std::initializer_list<std::string_view> keys);
// The same when the value there is a string.
std::optional<std::string> json_string_at(const Json& value,
                                          std::initializer_list<std::string_view> keys);

// Compact serialisation, UTF-8 kept as is; invalid UTF-8 is replaced rather than throwing.
std::string dump_json(const Json& value);
std::string dump_json(const SortedJson& value);

// Strict compact writing for records whose bytes are measured or stored:
// UTF-8 kept as is, only the quotation mark, the backslash and control
// characters escaped. A string that is not valid UTF-8 cannot be written: the
// result is false and `out` is left as it was.
bool append_json_string(std::string& out, std::string_view text);
bool append_json(std::string& out, const SortedJson& value);

}  // namespace quendle
