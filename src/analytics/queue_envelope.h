#pragma once
// The analytics record, its saved form and the queue's monotonic time base.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "common/time.h"

namespace quendle::analytics::queue {

// One event of one identity, as written into the state file and sent upstream.
struct Envelope {
    std::string uuid;         // random version 4, lower-case hyphenated; acknowledgements match it
    std::string distinct_id;  // the identity the event is attributed to
    std::string event;
    SortedJson properties;         // written with sorted keys
    std::string timestamp;         // RFC 3339 UTC of created_ms; empty past the year 9999
    std::uint64_t created_ms = 0;  // wall clock; never part of the JSON form
    std::string key;               // deduplication key; never part of the JSON form

    // Envelope::new: a fresh uuid and the timestamp of `created_ms`.
    static Envelope create(std::string distinct_id, std::string event, SortedJson properties,
                           std::uint64_t created_ms, std::string key);
};

// A queued envelope as saved in the state file's "events".
struct StoredEnvelope {
    Envelope event;
    std::uint64_t created_ms = 0;
    std::string key;
};

// The envelope's JSON form written directly: {"uuid","distinct_id","event",
// "properties","timestamp"} in that order, compact. Its length is the queue's
// size measure. False (and `out` unchanged) when a text in it is not UTF-8.
bool append_compact_json(std::string& out, const Envelope& envelope);
std::optional<std::string> compact_json(const Envelope& envelope);

// The stored form {"event", "created_ms", "key"}, compact, in that order.
bool append_stored_json(std::string& out, const StoredEnvelope& stored);

// Reading: every key required, other keys skipped; "properties" may be any
// value. An envelope read alone has created_ms 0 and an empty key; the stored
// form fills both in from its own members.
Result<Envelope, std::string> read_envelope(const Json& value);
Result<StoredEnvelope, std::string> read_stored_envelope(const Json& value);

// The process's monotonic clock for batch windows and back-off: its readings
// are whole milliseconds since ORIGIN, the instant of the first reading (so the
// first is 0). Wall time and sleeps are the system clock's.
Clock& monotonic_clock();
std::uint64_t monotonic_ms();

}  // namespace quendle::analytics::queue
