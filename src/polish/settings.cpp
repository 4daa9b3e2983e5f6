/*
 * Holds the polish setting for the process: writers replace it whole under an exclusive lock, and
 * readers get a copy under a shared one.
 */
#include "polish/settings.h"

#include <mutex>

namespace quendle::polish {

Result<void, std::string> SettingsStore::update(bool enabled, std::string_view style) {
    // Parsed before locking, so a bad name returns without touching the value or blocking readers.
    auto parsed = PolishStyle::parse(style);
    if (!parsed) return make_err(std::move(parsed).error());
    std::unique_lock hold(mu_);
    value_ = PolishSettings{enabled, parsed.value()};
    return {};
}

PolishSettings SettingsStore::settings() const {
    std::shared_lock hold(mu_);
    return value_;
}

SettingsStore& SETTINGS() {
    static auto* store = new SettingsStore();
    return *store;
}

Result<void, std::string> update(bool enabled, std::string_view style) {
    return SETTINGS().update(enabled, style);
}

PolishSettings settings() {
    return SETTINGS().settings();
}

}  // namespace quendle::polish
