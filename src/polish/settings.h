#pragma once
// The user's smart-polish setting, held in memory only. The main page pushes it
// through "set_smart_polish"; every recording copies it when it starts, so a
// change applies from the next recording on.

#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/result.h"
#include "polish/style.h"

namespace quendle::polish {

struct PolishSettings {
    bool enabled = false;
    PolishStyle style = PolishStyle::standard;
    bool operator==(const PolishSettings&) const = default;
};

// One PolishSettings value behind a reader-writer lock; enabled and style are
// always replaced together.
class SettingsStore {
  public:
    // Fails with "invalid polish style" and changes nothing for another name.
    Result<void, std::string> update(bool enabled, std::string_view style);
    PolishSettings settings() const;

  private:
    mutable std::shared_mutex mu_;
    PolishSettings value_;
};

// The process-wide store (SETTINGS), created once and never destroyed.
SettingsStore& SETTINGS();

// The process-wide operations: what "set_smart_polish" runs, and what a
// recording copies when it starts.
Result<void, std::string> update(bool enabled, std::string_view style);
PolishSettings settings();

}  // namespace quendle::polish
