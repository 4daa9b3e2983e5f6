#pragma once
// The state file's record: one complete snapshot of the durable analytics
// state, and its compact JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analytics/queue.h"
#include "common/json.h"

namespace quendle::analytics::storage {

struct Disk {
    bool enabled = false;                       // the user's analytics preference
    std::vector<queue::StoredEnvelope> events;  // awaiting upload, oldest first
    queue::SeenMap seen;                        // deduplication key -> accepted at (wall ms)
    std::string installation;                   // installation id; may be empty
    std::unordered_map<std::string, SortedJson> attribution;  // distinct id -> opaque value
};

// {"enabled","events","seen","installation","attribution"} in that order,
// compact; none (false, `out` unchanged) when a text in it is not UTF-8.
std::optional<std::string> disk_json(const Disk& disk);
bool append_disk_json(std::string& out, const Disk& disk);

// Reads a state file's text. "enabled", "events" and "seen" are required,
// "installation" and "attribution" optional, other keys skipped; a repeated
// key anywhere, a wrong type or one unreadable entry refuses the whole text.
std::optional<Disk> read_disk(std::string_view text);

}  // namespace quendle::analytics::storage
