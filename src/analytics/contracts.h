#pragma once
// The event contract of usage analytics: the closed list of events, the
// properties each may carry, the kind of each value and which are required.
// The contract is a JSON file embedded in the executable and parsed once, on
// first use. Checks answer yes or no; they log nothing and give no reason.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace quendle::analytics::contracts {

// The parsed contract (SCHEMA): event name -> {"fields": {name: kind}, "required": [names]},
// where a kind is an array of allowed strings or one of "uuid", "count",
// "basis_points", "id". Read-only and shared by every thread.
const SortedJson& schema();

// Whether `input` is an acceptable event: an object with exactly "event" (a
// contract event's name) and "properties" (an object holding every required
// property and only listed ones, each value of its kind). Reads without copying.
bool validate_event(const Json& input);
bool validate_event(const SortedJson& input);

// One of the contract's error codes for any text: the code lower-cased (full
// Unicode mapping) with "-" turned into "_" when that is in the list, else "unknown".
std::string safe_error(std::string_view code);

// A UUID in one of the four forms the contract reads (hyphenated, 32 digits,
// braced, or behind "urn:uuid:" in lower case), digits in either case, any
// version: its lower-case hyphenated form; none for any other text.
std::optional<std::string> contract_uuid(std::string_view text);

namespace detail {
// Parses a contract text; a text that does not parse stops the process with
// "checked event schema" (the embedded one always parses: it is checked at build).
SortedJson parse_contract(std::string_view text);
}  // namespace detail

}  // namespace quendle::analytics::contracts
