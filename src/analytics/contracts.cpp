/*
 * Checks usage events against a contract embedded in the executable, which is parsed on first use
 * and then shared. An event passes only if its name is listed, its required properties are present
 * and each property fits the kind the contract gives it. One template serves both JSON types, so
 * neither has to be converted first. Error codes are reduced to the contract's own list through
 * the same parsed object, so the checks and the list cannot drift apart.
 */
#include "analytics/contracts.h"

#include <cstdio>
#include <cstdlib>

#include "common/encoding.h"
#include "common/unicode.h"

namespace quendle::embedded {
// The size is a separate symbol because the bytes are read as pointer and length, with no
// terminator relied on.
extern const unsigned char event_contract[];
extern const std::size_t event_contract_size;
}  // namespace quendle::embedded

namespace quendle::analytics::contracts {
namespace {

// Up to this limit a double holds every integer exactly, so readers that store numbers as doubles
// lose nothing.
constexpr std::uint64_t kMaxCount = 9'007'199'254'740'991;  // 2^53 - 1
constexpr std::uint64_t kMaxBasisPoints = 10'000;
constexpr std::size_t kMaxIdBytes = 128;

bool is_id_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Only a JSON integer qualifies: 5.0 and 5e0 are floating-point numbers to
// the reader even though their values are whole, and "5" is a string.
template <class J>
bool exact_at_most(const J& value, std::uint64_t limit) {
    // Unsigned values come first because the library also counts them as integers; one above the
    // int64 range would be misread by the signed branch. That branch handles signed values, so -1
    // fails and a signed 5 passes.
    if (value.is_number_unsigned()) return value.template get<std::uint64_t>() <= limit;
    if (value.is_number_integer()) {
        const auto v = value.template get<std::int64_t>();
        return v >= 0 && static_cast<std::uint64_t>(v) <= limit;
    }
    return false;
}

// An array kind is a closed list of strings, matched exactly. A named kind selects one of the
// rules below, and a name not handled here rejects the value, so a new kind in the contract needs
// a branch first.
template <class J>
bool fits_kind(const SortedJson& kind, const J& value) {
    if (kind.is_array()) {
        if (!value.is_string()) return false;
        const auto& text = value.template get_ref<const std::string&>();
        for (const auto& allowed : kind) {
            if (allowed.is_string() && allowed.get_ref<const std::string&>() == text) return true;
        }
        return false;
    }
    if (!kind.is_string()) return false;
    const auto& name = kind.get_ref<const std::string&>();
    if (name == "count") return exact_at_most(value, kMaxCount);
    if (name == "basis_points") return exact_at_most(value, kMaxBasisPoints);
    if (!value.is_string()) return false;
    const auto& text = value.template get_ref<const std::string&>();
    if (name == "uuid") {
        // contract_uuid returns the hyphenated form, whichever form came in, so the version digit
        // sits at index 14: eight digits, a hyphen, four digits and a hyphen precede it.
        const auto uuid = contract_uuid(text);
        return uuid && (*uuid)[14] == '4';
    }
    if (name == "id") {
        if (text.empty() || text.size() > kMaxIdBytes) return false;
        for (const char c : text) {
            if (!is_id_byte(c)) return false;
        }
        return true;
    }
    return false;
}

template <class J>
bool validate(const J& input) {
    if (!input.is_object()) return false;
    // Rejecting other keys here and requiring both names below is what makes the object hold
    // exactly these two.
    for (auto it = input.begin(); it != input.end(); ++it) {
        if (it.key() != "event" && it.key() != "properties") return false;
    }
    const auto event = input.find("event");
    if (event == input.end() || !event->is_string()) return false;
    const SortedJson& contract = schema();
    const auto found = contract.find(event->template get_ref<const std::string&>());
    if (found == contract.end()) return false;
    const SortedJson& event_rule = *found;
    const auto properties = input.find("properties");
    if (properties == input.end() || !properties->is_object()) return false;
    // Indexing a const object needs the key to exist, so each event in the contract must have both
    // "fields" and "required".
    const SortedJson& fields = event_rule["fields"];
    for (const SortedJson& required : event_rule["required"]) {
        if (!properties->contains(required.get_ref<const std::string&>())) return false;
    }
    for (auto it = properties->begin(); it != properties->end(); ++it) {
        const auto kind = fields.find(it.key());
        if (kind == fields.end() || !fits_kind(*kind, it.value())) return false;
    }
    return true;
}

}  // namespace

namespace detail {
// Aborts instead of returning an error because no event could be checked without a contract.
SortedJson parse_contract(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) {
        std::fputs("checked event schema\n", stderr);
        std::abort();
    }
    return SortedJson(std::move(parsed).value());
}
}  // namespace detail

// The object is never deleted, so references to it stay valid even while other statics are
// destroyed at exit.
const SortedJson& schema() {
    // Set once; concurrent first callers wait for the one initialisation.
    static const SortedJson* const SCHEMA = new SortedJson(detail::parse_contract(std::string_view(
        reinterpret_cast<const char*>(embedded::event_contract), embedded::event_contract_size)));
    return *SCHEMA;
}

bool validate_event(const Json& input) {
    return validate(input);
}

bool validate_event(const SortedJson& input) {
    return validate(input);
}

// Of the accepted forms, only the URN one is 45 characters long: 9 for the prefix and 36 for the
// hyphenated UUID. Length alone therefore finds it, and a prefix with upper-case letters is
// refused before the general parser sees it.
std::optional<std::string> contract_uuid(std::string_view text) {
    // The contract spells the URN prefix in lower case only.
    if (text.size() == 45 && !text.starts_with("urn:uuid:")) return std::nullopt;
    return parse_uuid(text);
}

// "Some-Code" is looked up as "some_code". The result is a listed code or "unknown", so arbitrary
// caller text does not pass through into analytics.
std::string safe_error(std::string_view code) {
    std::string lowered = to_lower_unicode(code);
    for (char& c : lowered) {
        if (c == '-') c = '_';
    }
    const SortedJson& codes = schema()["voice_session_finished"]["fields"]["error_code"];
    for (const auto& known : codes) {
        if (known.get_ref<const std::string&>() == lowered) return lowered;
    }
    return "unknown";
}

}  // namespace quendle::analytics::contracts
