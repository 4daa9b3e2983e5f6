/*
 * Moves the identity between anonymous ids and accounts, and describes the signed-in account.
 * bind_account sets the identity and may queue an "$identify" record linking the anonymous id left
 * behind; profile queues another with the e-mail and campaign data. Callers bind first, then pass
 * the token from owner() to profile, which refuses any token but the current one. Identity, scope
 * and last profile change together under the state lock, so no reader sees a half-made switch.
 */
#include "analytics/profile/attribution.h"
#include "analytics/profile/envelope_check.h"
#include "analytics/service/service.h"
#include "common/encoding.h"
#include "common/unicode.h"

namespace quendle::analytics::service {

bool AnalyticsService::bind_account(std::string_view server_id, std::string_view account_id,
                                    std::string_view scope) {
    if (!valid_binding(server_id, account_id)) return false;
    state_.with([&](State& s) {
        const std::string distinct_id = std::string(server_id) + ":" + std::string(account_id);
        // The profile properties do not contain the distinct id, so two accounts with the same
        // e-mail and campaigns would compare equal; forgetting the last profile lets the new
        // account queue its own.
        if (s.identity.distinct_id != distinct_id) s.last_profile.reset();
        const std::optional<std::string> previous = s.identity.bind(distinct_id);
        s.scope = std::string(scope);
        // The binding holds even with analytics off or without upload settings; only the link
        // record is left out.
        if (previous && s.enabled && config_) {
            SortedJson properties{{"$anon_distinct_id", *previous},
                                  {"$geoip_disable", true},
                                  {"environment", config_->environment}};
            auto alias = queue::Envelope::create(distinct_id, "$identify", std::move(properties),
                                                 now_ms(), "identify:" + *previous);
            (void)s.queue.enqueue(std::move(alias), now_ms());
            (void)persist(s);
        }
        wake_.notify();
    });
    return true;
}

std::string AnalyticsService::owner() {
    return state_.with([](const State& s) { return s.identity.owner; });
}

std::optional<std::string> AnalyticsService::owner_for_scope(std::string_view scope) {
    return state_.with([&](const State& s) -> std::optional<std::string> {
        if (s.scope && *s.scope == scope) return s.identity.owner;
        return std::nullopt;
    });
}

bool AnalyticsService::profile(const std::string& owner, std::string_view email,
                               const Json& attribution) {
    if (!profile::valid_email(email)) return false;
    return state_.with([&](State& s) {
        if (!s.enabled || !config_ || !s.identity.authenticated || owner != s.identity.owner)
            return false;
        const SortedJson cleaned(profile::clean_attribution(attribution));
        const std::string& distinct_id = s.identity.distinct_id;
        // The map is a hash map: the entry that makes room follows no age.
        if (!s.attribution.contains(distinct_id) && s.attribution.size() >= kMaxAttributions)
            s.attribution.erase(s.attribution.begin());
        // An existing entry is left alone, so a known account keeps its stored first campaign. The
        // reference is taken after the erase above, which could otherwise leave it dangling.
        SortedJson& entry =
            s.attribution
                .try_emplace(distinct_id, SortedJson{{"first", SortedJson::object()},
                                                     {"latest", SortedJson::object()}})
                .first->second;
        // The campaign that first brought the user is kept for good once known.
        if (entry["first"].empty()) entry["first"] = cleaned["first"];
        if (!cleaned["latest"].empty()) entry["latest"] = cleaned["latest"];

        SortedJson set{{"email", to_lower_unicode(email)}};
        SortedJson set_once = SortedJson::object();
        const SortedJson& first = entry["first"];
        const SortedJson& latest = entry["latest"];
        for (std::string_view key : profile::kCampaignKeys) {
            const std::string name(key);
            // Once a latest campaign is known, every key is written, a missing one as an empty
            // string, so that values of an older campaign do not linger beside the new ones.
            if (!latest.empty()) set[name] = latest.value(name, std::string());
            if (!first.empty()) set_once["initial_" + name] = first.value(name, std::string());
        }
        SortedJson properties{{"$set", std::move(set)},
                              {"$set_once", std::move(set_once)},
                              {"$geoip_disable", true},
                              {"environment", config_->environment}};
        if (s.last_profile && *s.last_profile == properties) return true;
        auto record = queue::Envelope::create(distinct_id, "$identify", properties, now_ms(),
                                              "profile:" + uuid_v4());
        // A refused record leaves last_profile as it was, so the same profile can be offered
        // again.
        if (!s.queue.enqueue(std::move(record), now_ms())) return false;
        s.last_profile = std::move(properties);
        (void)persist(s);
        wake_.notify();
        return true;
    });
}

// Queued records stay, since each envelope was created with its own distinct id. No snapshot is
// submitted because none of the three fields changed here is part of one.
void AnalyticsService::sign_out() {
    state_.with([](State& s) {
        (void)s.identity.bind(std::nullopt);
        s.scope.reset();
        s.last_profile.reset();
    });
}

}  // namespace quendle::analytics::service
