/*
 * Reads JSON text into value trees, looks values up in them and writes them back as compact text.
 * Both readers run one template that watches the library's parser through a callback, and the
 * strict one also tracks the keys of each open object. Writing comes in two kinds: the dump
 * functions replace invalid UTF-8 and carry on, while the append functions refuse it and leave the
 * output string as they found it. No state is kept between calls.
 */
#include "common/json.h"

#include <set>
#include <string>
#include <vector>

#include "common/unicode.h"

namespace quendle {
namespace {

// Thrown out of the parser's callback: unwinding stops the parse at the first
// container past the limit, so nothing deeper is ever built.
struct NestedTooDeep {};

// `strict` adds only the duplicate-key check; the NUL and depth limits hold either way. Parser
// exceptions end here as error messages.
template <class J>
Result<J, std::string> parse_impl(std::string_view text, bool strict) {
    // The parser stops at a NUL as at the end of the text, so anything after
    // one would be dropped without a word; no JSON text holds one.
    if (text.find('\0') != std::string_view::npos)
        return make_err(std::string("JSON text contains a NUL byte"));
    // One key set per open object, innermost last. In {"a":{"a":1}} the second "a" goes into a set
    // of its own and passes; in {"a":{},"a":1} closing the inner object brings the outer set back,
    // so the repeat is found.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    typename J::parser_callback_t callback = [&](int depth, nlohmann::detail::parse_event_t event,
                                                 J& parsed) {
        using E = nlohmann::detail::parse_event_t;
        // `depth` counts the containers around this one.
        if ((event == E::object_start || event == E::array_start) && depth >= kMaxJsonDepth)
            throw NestedTooDeep{};
        // True tells the parser to keep the element; false would drop it from the result.
        if (!strict) return true;
        switch (event) {
            case E::object_start:
                open_objects.emplace_back();
                break;
            case E::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case E::key:
                // insert() reports false in `second` when the key is already in the set. Only the
                // first repeat is remembered, and parsing goes on.
                if (!open_objects.empty() &&
                    !open_objects.back().insert(parsed.template get<std::string>()).second &&
                    duplicate.empty()) {
                    duplicate = parsed.template get<std::string>();
                }
                break;
            default:
                break;
        }
        return true;
    };
    try {
        J value = J::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true);
        // Looked at only after the whole text has parsed, so {"a":1,"a":2 without its closing
        // brace reports the syntax error, not the duplicate.
        if (!duplicate.empty()) return make_err("duplicate key \"" + duplicate + "\"");
        return value;
    } catch (const NestedTooDeep&) {
        return make_err("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    } catch (const nlohmann::json::exception& e) {
        return make_err(std::string(e.what()));
    }
}

}  // namespace

Result<Json, std::string> parse_json_strict(std::string_view text) {
    return parse_impl<Json>(text, true);
}

Result<Json, std::string> parse_json(std::string_view text) {
    return parse_impl<Json>(text, false);
}

// The parser stores non-negative integers as unsigned; the signed branch serves values built in
// code from signed types. An integer too large for 64 bits is parsed as a float and so yields
// nothing.
std::optional<std::uint64_t> json_exact_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

std::optional<std::int64_t> json_exact_i64(const Json& value) {
    // Must be tested first: is_number_integer() is also true for unsigned values, and reading
    // 9223372036854775808 as signed would turn it negative.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v);
        return std::nullopt;
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// The pointer leads into `value`, so it is good only while that tree lives unchanged. With no keys
// it is `value` itself, and a member holding JSON null gives a pointer to that null, not nullptr.
const Json* json_member_at(const Json& value, std::initializer_list<std::string_view> keys) {
    const Json* at = &value;
    for (std::string_view key : keys) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

std::optional<std::string> json_string_at(const Json& value,
                                          std::initializer_list<std::string_view> keys) {
    const Json* at = json_member_at(value, keys);
    if (!at || !at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

std::string dump_json(const Json& value) {
    // Indent -1 puts everything on one line, and false leaves non-ASCII characters unescaped. With
    // `replace`, each invalid sequence becomes U+FFFD.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const SortedJson& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool append_json_string(std::string& out, std::string_view text) {
    // Checked before the first write, so a refusal needs no undoing here.
    if (!is_valid_utf8(text)) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the run of characters copied as they are
    for (std::size_t i = 0; i < text.size(); ++i) {
        // As a signed char, the bytes of a multi-byte character would be negative and be taken for
        // control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Copies the plain run before the special character, then starts the next run after it.
        // For a"b the stop is at i = 1: "a" is copied, `plain` becomes 2, the escape is added, and
        // the append after the loop brings "b".
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text.substr(plain));
    out += '"';
    return true;
}

namespace {

// Recurses once per nesting level and stops at the first value it cannot write, leaving the text
// so far in `out` for append_json to cut off.
bool append_value(std::string& out, const SortedJson& value) {
    switch (value.type()) {
        case SortedJson::value_t::null:
            out += "null";
            return true;
        case SortedJson::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return true;
        case SortedJson::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            return true;
        // Kept apart from signed integers so that values above INT64_MAX are not printed as
        // negative.
        case SortedJson::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            return true;
        case SortedJson::value_t::number_float:
            // The reader's own shortest round-trip form.
            out += value.dump();
            return true;
        case SortedJson::value_t::string:
            return append_json_string(out, value.get_ref<const std::string&>());
        case SortedJson::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ',';
                first = false;
                if (!append_value(out, item)) return false;
            }
            out += ']';
            return true;
        }
        case SortedJson::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                if (!append_json_string(out, it.key())) return false;
                out += ':';
                if (!append_value(out, it.value())) return false;
            }
            out += '}';
            return true;
        }
        default:  // binary and discarded values have no JSON text
            return false;
    }
}

}  // namespace

// Remembers the old length to undo a partial write: if `out` held 2 bytes and the second item of
// an array is invalid, the bracket and first item go and the 2 bytes stay.
bool append_json(std::string& out, const SortedJson& value) {
    const std::size_t start = out.size();
    if (append_value(out, value)) return true;
    out.resize(start);
    return false;
}

}  // namespace quendle
