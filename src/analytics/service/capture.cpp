/*
 * Turns a validated event into a queued envelope, and holds the two settings that shape or stop
 * recording: the context and the preference. Both capture overloads end in capture_valid, which
 * resolves the owner, adds campaign, build and context properties and enqueues, all in one hold of
 * the state lock. set_enabled changes the preference under that lock but waits for the disk
 * outside it, and raises the generation so that a flush pass already uploading can tell that its
 * outcome is outdated.
 */
#include "analytics/contracts.h"
#include "analytics/profile/attribution.h"
#include "analytics/service/service.h"
#include "common/encoding.h"
#include "config/app_config.h"

namespace quendle::analytics::service {
namespace {

// The first of these present as a string names the event for deduplication.
constexpr const char* kKeyProperties[] = {"insertion_attempt_id", "voice_session_id",
                                          "operation_id"};

// An "operation_id" counts only when neither earlier name holds a string; a number or null under
// an earlier name is passed over.
std::string dedupe_id(const SortedJson& properties) {
    for (const char* name : kKeyProperties) {
        const auto it = properties.find(name);
        if (it != properties.end() && it->is_string()) return it->get<std::string>();
    }
    // Events without an id of their own never collide.
    return uuid_v4();
}

// "latest" under each campaign key, "first" under "initial_" + the key.
void add_attribution(SortedJson& properties, const SortedJson& entry) {
    const auto latest = entry.find("latest");
    const auto first = entry.find("first");
    for (std::string_view key : profile::kCampaignKeys) {
        const std::string name(key);
        if (latest != entry.end() && latest->is_object() && latest->contains(name))
            properties[name] = (*latest)[name];
        if (first != entry.end() && first->is_object() && first->contains(name))
            properties["initial_" + name] = (*first)[name];
    }
}

}  // namespace

bool AnalyticsService::capture(const Json& input, const std::optional<std::string>& owner) {
    if (!contracts::validate_event(input)) return false;
    return capture_valid(input["event"].get<std::string>(), SortedJson(input["properties"]), owner);
}

bool AnalyticsService::capture(const SortedJson& input, const std::optional<std::string>& owner) {
    if (!contracts::validate_event(input)) return false;
    return capture_valid(input["event"].get<std::string>(), input["properties"], owner);
}

bool AnalyticsService::capture_valid(std::string event, SortedJson properties,
                                     const std::optional<std::string>& owner) {
    return state_.with([&](State& s) {
        if (!s.enabled || !config_) return false;
        const std::optional<std::string> distinct_id = s.identity.resolve(owner);
        if (!distinct_id) return false;
        // The one event recorded while signed out.
        if (event != "app_opened" && !s.identity.authenticated) return false;
        // Built before event is moved away below. For distinct id "a:1", event "auth_completed"
        // and operation id "x" it is "a:1:auth_completed:x", so a second capture with the same id
        // yields the same key.
        std::string key = *distinct_id + ":" + event + ":" + dedupe_id(properties);
        if (const auto entry = s.attribution.find(*distinct_id); entry != s.attribution.end())
            add_attribution(properties, entry->second);
        // Assigned after the campaign values, so a caller's property of the same name is replaced;
        // the context further down only fills names still absent.
        properties["schema_version"] = 1;
        properties["app_version"] = config::kVersion;
        properties["platform"] = "macos";
        properties["surface"] = "desktop";
        properties["environment"] = config_->environment;
        properties["server_region"] = "tamselflow";
        properties["boot_id"] = boot_id_;
        properties["installation_id"] = installation_id_;
        properties["is_authenticated"] = s.identity.authenticated;
        properties["$geoip_disable"] = true;
        for (auto it = s.context.begin(); it != s.context.end(); ++it) {
            if (!properties.contains(it.key())) properties[it.key()] = *it;
        }
        auto envelope = queue::Envelope::create(*distinct_id, std::move(event),
                                                std::move(properties), now_ms(), std::move(key));
        if (!s.queue.enqueue(std::move(envelope), now_ms())) return false;
        (void)persist(s);
        wake_.notify();
        return true;
    });
}

Result<void, std::string> AnalyticsService::set_context(const Json& context) {
    const bool valid = [&] {
        if (!context.is_object()) return false;
        // The loop refuses extra keys, the lookup after it a missing one: an empty object passes
        // the loop but fails there, as does a locale of "fr".
        for (auto it = context.begin(); it != context.end(); ++it) {
            if (it.key() != "app_locale") return false;
        }
        const auto locale = context.find("app_locale");
        return locale != context.end() && locale->is_string() &&
               (*locale == "en" || *locale == "zh-CN");
    }();
    if (!valid) return make_err(std::string("invalid context"));
    state_.with([&](State& s) { s.context = SortedJson(context); });
    return {};
}

Result<void, std::string> AnalyticsService::set_enabled(bool enabled) {
    // Held across the disk wait, so a second change cannot start before this one is stored or has
    // ended off.
    std::lock_guard preference(preference_);
    const std::uint64_t snapshot = state_.with([&](State& s) {
        s.enabled = enabled;
        // flush_pass notes this number when it takes a batch and ignores the outcome if it differs
        // afterwards, for instance 3 at the take and 4 now.
        ++s.generation;
        if (!enabled) {
            s.queue.clear();
            s.last_profile.reset();
            cancel_.notify();
        }
        return persist(s);
    });
    // Waits for the very snapshot submitted above, without the state lock, so events can be
    // captured meanwhile.
    auto written = storage_->wait(snapshot);
    if (written) {
        wake_.notify();
        return {};
    }
    // A choice that could not be stored ends off, whatever was asked: the page
    // shows the error, and nothing is recorded on a preference the disk may not hold.
    state_.with([&](State& s) {
        s.enabled = false;
        // Events captured while the write was pending go too.
        s.queue.clear();
        ++s.generation;
        cancel_.notify();
        (void)persist(s);
    });
    return make_err(std::move(written).error());
}

}  // namespace quendle::analytics::service
