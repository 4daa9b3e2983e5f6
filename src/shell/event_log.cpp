/*
 * Keeps a bounded queue of events per window label and returns copies of it.
 */
#include "shell/event_log.h"

namespace quendle::shell {

void EventLog::record(const std::vector<std::string>& targets, const std::string& event,
                      const Json& payload) {
    if (!kept_) return;
    for (const auto& label : targets) {
        auto& window = windows_[label];
        // Dropping before appending caps the queue: with a limit of 3, the fourth event pushes out
        // the first.
        if (window.size() == per_window_) window.pop_front();
        window.emplace_back(event, payload);
    }
}

std::vector<std::pair<std::string, Json>> EventLog::events(const std::string& label) const {
    auto it = windows_.find(label);
    if (it == windows_.end()) return {};
    return {it->second.begin(), it->second.end()};
}

}  // namespace quendle::shell
