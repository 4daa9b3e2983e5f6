#pragma once
// The analytics event queue: envelopes between capture and the vendor's
// acknowledgement, deduplicated by a producer-chosen key, bounded in size,
// count and age, handed out in batches, backed off after failed uploads.
// No lock, no thread, no input or output: the service runs every operation
// under its state lock and uploads only the copies a batch hands out.
//
// Two time bases, never mixed: `now` is wall-clock milliseconds (creation
// times, key times, ages); `mono` is monotonic milliseconds (batch window,
// back-off), read from the queue's Clock where a current reading is needed.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analytics/queue_envelope.h"

namespace quendle::analytics::queue {

inline constexpr std::size_t kMaxEnvelopeBytes = 8192;
inline constexpr std::size_t kMaxPending = 1000;
inline constexpr std::size_t kMaxSeen = 10'000;
inline constexpr std::uint64_t kMaxAgeMs = 604'800'000;    // 7 days
inline constexpr std::uint64_t kRestoreAheadMs = 300'000;  // clock skew accepted at restore
inline constexpr std::size_t kMaxRestoredDistinctId = 200;
inline constexpr std::size_t kBatchSize = 20;
inline constexpr std::uint64_t kBatchWindowMs = 10'000;
inline constexpr std::uint64_t kMaxBackoffMs = 300'000;

using SeenMap = std::unordered_map<std::string, std::uint64_t>;

class Queue {
  public:
    // Queue::default. `clock` supplies the current monotonic reading.
    explicit Queue(Clock& clock = monotonic_clock());

    // Accepts the envelope unless its compact form exceeds 8192 bytes or its
    // key was seen; drops the oldest envelope past 1000 and the oldest key
    // past 10,000.
    bool enqueue(Envelope envelope, std::uint64_t now);
    bool enqueue_at(Envelope envelope, std::uint64_t now, std::uint64_t mono);
    // Forgets envelopes and keys older than 7 days (a future time counts as age 0).
    void prune(std::uint64_t now);
    // Copies of the oldest envelopes, at most 20, when the back-off has passed
    // and 20 wait or the window has been open for 10,000 ms; else none.
    std::vector<Envelope> due_batch(std::uint64_t mono) const;
    // As due_batch without the count and window test.
    std::vector<Envelope> flush_batch(std::uint64_t mono) const;
    // Removes the envelopes with these uuids and ends the back-off; what is
    // left becomes due at once.
    void ack(const std::vector<std::string>& uuids);
    // Starts or lengthens the back-off; a requested delay is used unchanged.
    void retry(std::uint64_t mono, std::optional<std::uint64_t> requested_ms);
    void clear();
    std::vector<StoredEnvelope> stored() const;
    // Rebuilds a queue from a state file's entries and key map, dropping
    // entries that break the restore limits.
    static Queue restore(std::vector<StoredEnvelope> entries, SeenMap seen, std::uint64_t now,
                         Clock& clock = monotonic_clock());

    const std::deque<Envelope>& pending() const { return pending_; }
    // For the service's check of restored envelopes; the window is left as is.
    template <class Keep>
    void retain_pending(Keep keep) {
        std::erase_if(pending_, [&](const Envelope& e) { return !keep(e); });
    }
    const SeenMap& seen() const { return seen_; }
    std::uint64_t next_attempt_ms() const { return next_attempt_ms_; }
    std::optional<std::uint64_t> window_start_ms() const { return window_start_ms_; }
    std::uint32_t failures() const { return failures_; }

  private:
    std::vector<Envelope> first_batch() const;

    Clock* clock_;
    std::deque<Envelope> pending_;
    SeenMap seen_;
    std::uint64_t next_attempt_ms_ = 0;
    std::optional<std::uint64_t> window_start_ms_;
    std::uint32_t failures_ = 0;
};

}  // namespace quendle::analytics::queue
