/*
 * Gives the dictation value types their text and JSON forms and decides whether a recording's
 * owner is still current. Phase and Delivery use their numeric value as an index into a name
 * table, and Delivery is read back through the same table. Malformed JSON comes back as an error
 * text.
 */
#include "dictation_state/types.h"

#include <array>

#include "common/enum_names.h"

namespace quendle::dictation_state {
namespace {
// The order must follow Phase::Value: result is 5 and picks the sixth name. A value added there
// without a name here would shift the names or index past the end.
constexpr std::array<std::string_view, 8> kPhaseNames = {
    "idle", "preparing", "recording", "transcribing", "thinking", "result", "error", "canceled"};
// Same order rule as for Delivery::Value. These strings are also what from_json accepts, so
// renaming one changes the input format too.
constexpr std::array<std::string_view, 5> kDeliveryNames = {
    "inserted", "not_inserted", "unconfirmed", "not_applicable", "unknown"};
}  // namespace

std::string_view Phase::as_str() const {
    return kPhaseNames[v_];
}

std::string_view Delivery::as_str() const {
    return kDeliveryNames[v_];
}

Result<Delivery, std::string> Delivery::from_json(const Json& value) {
    return read_enum<Delivery>(kDeliveryNames, value);
}

Json Coded::to_json() const {
    Json out = Json::object();
    out["code"] = code;
    if (!params.empty()) {
        Json p = Json::object();
        for (const auto& [key, value] : params) p[key] = value;
        out["params"] = std::move(p);
    }
    return out;
}

Result<Coded, std::string> Coded::from_json(const Json& value) {
    if (!value.is_object())
        return make_err("invalid type: " + std::string(value.type_name()) + ", expected a map");
    auto code = value.find("code");
    if (code == value.end()) return make_err(std::string("missing field `code`"));
    if (!code->is_string())
        return make_err(std::string("invalid type for `code`, expected a string"));
    Coded out(code->get<std::string>());
    auto params = value.find("params");
    // A missing "params" is fine, but an explicit null is not an object and fails below.
    if (params == value.end()) return out;
    if (!params->is_object())
        return make_err(std::string("invalid type for `params`, expected a map"));
    for (const auto& [key, v] : params->items()) {
        // One bad value refuses the whole record: {"status": 500} fails, {"status": "500"} passes.
        if (!v.is_string())
            return make_err("invalid type for parameter `" + key + "`, expected a string");
        out.params[key] = v.get<std::string>();
    }
    return out;
}

bool CapturedOwner::is_current(const std::optional<std::string>& current_scope,
                               std::string_view current_server_id,
                               std::uint64_t current_epoch) const {
    // The scope is tested for presence before it is dereferenced; with no scope in the gate, no
    // owner is current.
    return auth_epoch == current_epoch && current_scope && *current_scope == scope &&
           current_server_id == server_id;
}

}  // namespace quendle::dictation_state
