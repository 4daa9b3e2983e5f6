/*
 * Decides whether a restored analytics record still has the exact shape that capture or identify
 * would give it. The shared fields are tested first, then the event name selects one of two paths:
 * a closed table of member rules for "$identify", or common property rules followed by the event
 * contract for everything else. Rules are plain predicates kept in tables by member name, and the
 * first one that fails refuses the whole record. The tables are built on first use and not changed
 * afterwards.
 */
#include "analytics/profile/envelope_check.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <functional>
#include <map>

#include "analytics/contracts.h"
#include "analytics/profile/attribution.h"
#include "common/rfc3339.h"

namespace quendle::analytics::profile {
namespace {

constexpr std::size_t kMinEmail = 3;
constexpr std::size_t kMaxEmail = 254;
constexpr std::size_t kMaxAccountId = 128;
constexpr std::size_t kMaxAppVersion = 64;

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_string_of(const SortedJson& value, std::initializer_list<std::string_view> allowed) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

bool is_true(const SortedJson& value) {
    return value.is_boolean() && value.get<bool>();
}

bool is_environment(const SortedJson& value) {
    return is_string_of(value, {"production", "development"});
}

// "initial_" followed by a campaign key.
bool is_initial_campaign_key(std::string_view name) {
    return name.starts_with("initial_") && is_campaign_key(name.substr(8));
}

// An empty object passes, since no member is required. One unknown name or bad value refuses the
// whole object; nothing is filtered out.
bool valid_set(const SortedJson& value) {
    if (!value.is_object()) return false;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == "email") {
            if (!it->is_string() || !valid_email(it->get_ref<const std::string&>())) return false;
        } else if (!is_campaign_key(it.key()) || !utm_value(*it)) {
            return false;
        }
    }
    return true;
}

bool valid_set_once(const SortedJson& value) {
    if (!value.is_object()) return false;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!is_initial_campaign_key(it.key()) || !utm_value(*it)) return false;
    }
    return true;
}

using MemberRule = std::function<bool(const SortedJson&)>;

// The table is allocated once and never destroyed, so it stays usable while other statics are torn
// down at exit. A new identify member needs an entry here, or records carrying it are refused.
const std::map<std::string, MemberRule, std::less<>>& identify_rules() {
    static const auto* rules = new std::map<std::string, MemberRule, std::less<>>{
        {"$anon_distinct_id",
         [](const SortedJson& v) {
             // The prefix test narrows identity(), which would also accept an account id; only an
             // anonymous id may stand here.
             return v.is_string() && v.get_ref<const std::string&>().starts_with("anon:") &&
                    identity(v.get_ref<const std::string&>());
         }},
        {"$geoip_disable", is_true},
        {"environment", is_environment},
        {"$set", valid_set},
        {"$set_once", valid_set_once},
    };
    return *rules;
}

// Expects an object, which valid_envelope has already established. The person members and
// "$anon_distinct_id" are optional, but must satisfy their rule when present.
bool valid_identify(const SortedJson& properties) {
    const auto& rules = identify_rules();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const auto rule = rules.find(it.key());
        if (rule == rules.end() || !rule->second(*it)) return false;
    }
    // The loop judges only members that exist, so the two required ones are looked up here.
    // "environment" needs no second value test because the loop has already applied its rule.
    const auto geoip = properties.find("$geoip_disable");
    return geoip != properties.end() && is_true(*geoip) && properties.contains("environment");
}

bool valid_app_version(const SortedJson& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    // Empty text passes, because there is no upper-bound breach and all_of is true for an empty
    // range.
    return text.size() <= kMaxAppVersion && std::all_of(text.begin(), text.end(), [](char c) {
               return is_ascii_alnum(c) || c == '.' || c == '-' || c == '+';
           });
}

// The rule of a property that capture adds to every event; none for a name
// that is not one of them.
const MemberRule* common_rule(std::string_view name) {
    // The transparent comparator lets a string_view be looked up without building a std::string.
    static const auto* rules = new std::map<std::string, MemberRule, std::less<>>{
        // 1.0 is a floating-point number to the reader, not the integer 1.
        {"schema_version",
         [](const SortedJson& v) { return v.is_number_integer() && v.get<std::int64_t>() == 1; }},
        {"platform", [](const SortedJson& v) { return is_string_of(v, {"macos"}); }},
        {"surface", [](const SortedJson& v) { return is_string_of(v, {"desktop"}); }},
        {"environment", is_environment},
        {"server_region", [](const SortedJson& v) { return is_string_of(v, {"tamselflow"}); }},
        {"app_version", valid_app_version},
        {"app_locale",
         [](const SortedJson& v) {
             return is_string_of(v, {"en", "zh-CN"});
         }},
        {"installation_id", uuid},
        {"boot_id", uuid},
        {"is_authenticated", [](const SortedJson& v) { return v.is_boolean(); }},
        {"$geoip_disable", is_true},
    };
    if (const auto it = rules->find(name); it != rules->end()) return &it->second;
    // Static because its address is returned to the caller. One rule serves both the plain and the
    // "initial_" campaign keys.
    static const MemberRule campaign = utm_value;
    if (is_campaign_key(name) || is_initial_campaign_key(name)) return &campaign;
    return nullptr;
}

// Splits the properties between two judges. A common property must pass its own rule and is then
// withheld from the contract, unless the event itself declares a field of that name, in which case
// both must accept it. Names without a common rule go to the contract, which decides on them.
bool valid_event_properties(const std::string& event, const SortedJson& properties) {
    const SortedJson& contract = contracts::schema();
    const auto event_rule = contract.find(event);
    // An event name absent from the contract is refused before its entry is read. An entry is
    // expected to have "fields", which is read without a test.
    if (event_rule == contract.end()) return false;
    const SortedJson& fields = (*event_rule)["fields"];
    SortedJson contract_properties = SortedJson::object();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (const MemberRule* rule = common_rule(it.key())) {
            if (!(*rule)(*it)) return false;
            // For example, a valid "boot_id" is left out of the contract check when the event has
            // no such field, so the contract is not asked about a name it does not declare.
            if (!fields.contains(it.key())) continue;
        }
        contract_properties[it.key()] = *it;
    }
    return contracts::validate_event(
        SortedJson{{"event", event}, {"properties", std::move(contract_properties)}});
}

}  // namespace

bool valid_email(std::string_view text) {
    if (text.size() < kMinEmail || text.size() > kMaxEmail) return false;
    const auto at = text.find('@');
    // Position 0 means nothing before the "@", and at + 1 equal to the size means nothing after
    // it. The last search starts behind the first "@" and finds a second one. The shortest
    // accepted form is "a@b", three bytes.
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size() ||
        text.find('@', at + 1) != std::string_view::npos)
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        // Ill-formed bytes are read as U+FFFD, which is neither white space nor a control
        // character, so they do not fail the check as they do in a campaign value.
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        if (u_isUWhiteSpace(c) || u_charType(c) == U_CONTROL_CHAR) return false;
    }
    return true;
}

bool uuid(const SortedJson& value) {
    return value.is_string() &&
           contracts::contract_uuid(value.get_ref<const std::string&>()).has_value();
}

bool identity(std::string_view text) {
    // The "anon:" branch returns at once, so a bad UUID is never retried as an account id.
    if (text.starts_with("anon:")) return contracts::contract_uuid(text.substr(5)).has_value();
    if (!text.starts_with("tamselflow:")) return false;
    const std::string_view account = text.substr(11);
    return !account.empty() && account.size() <= kMaxAccountId &&
           std::all_of(account.begin(), account.end(),
                       [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
}

bool utm_value(const SortedJson& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return text.empty() || is_clean_campaign_value(text);
}

bool valid_envelope(const queue::Envelope& envelope) {
    // Testing for an object here lets both property checks iterate and look up keys without
    // testing again.
    if (!contracts::contract_uuid(envelope.uuid) || !identity(envelope.distinct_id) ||
        !is_rfc3339_date_time(envelope.timestamp) || !envelope.properties.is_object())
        return false;
    if (envelope.event == "$identify") return valid_identify(envelope.properties);
    return valid_event_properties(envelope.event, envelope.properties);
}

}  // namespace quendle::analytics::profile
