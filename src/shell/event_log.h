#pragma once
// The events each window received, as the simulator's `events` verb reads
// them. A running application emits events all its life (a level meter alone
// many a second), so the log is off until kept and holds only the newest
// events of each window.

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace quendle::shell {

// Events kept per window; older ones are dropped, oldest first.
inline constexpr std::size_t kEventLogLimit = 10'000;

// Not synchronised: its owner guards it.
class EventLog {
  public:
    explicit EventLog(std::size_t per_window = kEventLogLimit) : per_window_(per_window) {}

    // Starts recording; nothing before is kept.
    void keep() { kept_ = true; }
    void record(const std::vector<std::string>& targets, const std::string& event,
                const Json& payload);
    // Oldest first; empty while the log is not kept.
    std::vector<std::pair<std::string, Json>> events(const std::string& label) const;

  private:
    std::size_t per_window_;
    bool kept_ = false;
    std::map<std::string, std::deque<std::pair<std::string, Json>>> windows_;
};

}  // namespace quendle::shell
