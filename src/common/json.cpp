#include "common/json.h"

#include <set>
#include <vector>

#include "common/unicode.h"

namespace quendle {
namespace {

template <class J>
Result<J, std::string> parse_impl(std::string_view text, bool strict) {
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    typename J::parser_callback_t callback = [&](int, nlohmann::detail::parse_event_t event,
                                                 J& parsed) {
        using E = nlohmann::detail::parse_event_t;
        if (!strict) return true;
        switch (event) {
            case E::object_start:
                open_objects.emplace_back();
                break;
            case E::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case E::key:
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
        if (!duplicate.empty()) return make_err("duplicate key \"" + duplicate + "\"");
        return value;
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

std::optional<std::uint64_t> json_exact_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

std::optional<std::int64_t> json_exact_i64(const Json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v);
        return std::nullopt;
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const SortedJson& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool append_json_string(std::string& out, std::string_view text) {
    if (!is_valid_utf8(text)) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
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
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return true;
}

bool append_json(std::string& out, const SortedJson& value) {
    try {
        out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace quendle
