/*
 * Holds envelopes in arrival order together with a separate map of seen keys, which outlives the
 * envelopes so that duplicates stay refused after upload. Batches are copies: an upload takes one
 * from due_batch or flush_batch and then reports back with ack, which removes the envelopes, or
 * with retry, which leaves them and delays the next batch. Window start, next attempt time and
 * failure count carry the timing between those calls.
 */
#include "analytics/queue.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "common/encoding.h"

namespace quendle::analytics::queue {
namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Compares against the room left above b, because a + b could already have wrapped before a test.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > kMax64 - b ? kMax64 : a + b;
}

// A time ahead of now gives 0; plain unsigned subtraction would give a huge age and expire the
// entry at once.
std::uint64_t age(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

bool fits(const Envelope& envelope) {
    const auto form = compact_json(envelope);
    return form && form->size() <= kMaxEnvelopeBytes;
}

// The lower 64 bits of a fresh random UUID (its last eight bytes, read big-endian).
std::uint64_t random_low_bits() {
    // In the 36-character form, positions 19 to 22 and 24 to 35 hold the last 16 hex digits;
    // position 23 is a hyphen and is skipped.
    const std::string uuid = uuid_v4();
    std::string hex = uuid.substr(19, 4) + uuid.substr(24, 12);
    return std::stoull(hex, nullptr, 16);
}

}  // namespace

Queue::Queue(Clock& clock) : clock_(&clock) {}

bool Queue::enqueue(Envelope envelope, std::uint64_t now) {
    return enqueue_at(std::move(envelope), now, clock_->steady_ms());
}

bool Queue::enqueue_at(Envelope envelope, std::uint64_t now, std::uint64_t mono) {
    // Pruning first lets a key older than the age limit be used again in this very call.
    prune(now);
    // Measured before the key is recorded: an oversized envelope leaves no
    // trace, so a smaller one with the same key can still come in.
    if (!fits(envelope)) return false;
    if (!seen_.try_emplace(envelope.key, now).second) return false;
    // Only the first envelope of an empty queue opens the window, so later arrivals cannot
    // postpone the batch.
    if (pending_.empty()) window_start_ms_ = mono;
    pending_.push_back(std::move(envelope));
    // A pushed-out envelope's key stays in `seen`, so its duplicate is still refused.
    while (pending_.size() > kMaxPending) pending_.pop_front();
    // One call adds at most one key, so removing one is enough to hold a full map at its limit.
    if (seen_.size() > kMaxSeen) {
        auto oldest =
            std::min_element(seen_.begin(), seen_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        seen_.erase(oldest);
    }
    return true;
}

void Queue::prune(std::uint64_t now) {
    std::erase_if(pending_, [&](const Envelope& e) { return age(now, e.created_ms) > kMaxAgeMs; });
    std::erase_if(seen_, [&](const auto& entry) { return age(now, entry.second) > kMaxAgeMs; });
}

std::vector<Envelope> Queue::first_batch() const {
    const std::size_t count = std::min(kBatchSize, pending_.size());
    return std::vector<Envelope>(pending_.begin(), pending_.begin() + static_cast<long>(count));
}

std::vector<Envelope> Queue::due_batch(std::uint64_t mono) const {
    if (mono < next_attempt_ms_ || pending_.empty()) return {};
    // With 5 waiting, the batch is held until the window has been open for 10,000 ms; with 20 it
    // goes at once.
    if (pending_.size() < kBatchSize) {
        const std::uint64_t start = window_start_ms_.value_or(mono);
        if (age(mono, start) < kBatchWindowMs) return {};
    }
    return first_batch();
}

std::vector<Envelope> Queue::flush_batch(std::uint64_t mono) const {
    if (mono < next_attempt_ms_) return {};
    return first_batch();
}

// Uuids that are no longer queued are ignored. The failure count is reset even if nothing is
// removed, so the next back-off starts from the shortest delay.
void Queue::ack(const std::vector<std::string>& uuids) {
    const std::unordered_set<std::string> taken(uuids.begin(), uuids.end());
    std::erase_if(pending_, [&](const Envelope& e) { return taken.contains(e.uuid); });
    failures_ = 0;
    next_attempt_ms_ = 0;
    if (pending_.empty()) {
        window_start_ms_.reset();
    } else {
        // Open the window 10,000 ms in the past so a backlog leaves one batch per pass.
        const std::uint64_t mono = clock_->steady_ms();
        window_start_ms_ = mono > kBatchWindowMs ? mono - kBatchWindowMs : 0;
    }
}

void Queue::retry(std::uint64_t mono, std::optional<std::uint64_t> requested_ms) {
    std::uint64_t delay;
    if (requested_ms) {
        delay = *requested_ms;
    } else {
        // The first failure gives a base of 2,000 ms and a jitter of 0 to 500; the fourth gives
        // 16,000 and 0 to 4,000. The exponent stops at 8, where 512,000 is cut to 300,000, which
        // also keeps the shift in range. The final minimum holds the cap after jitter is added.
        const std::uint32_t f = std::min<std::uint32_t>(failures_, 8);
        const std::uint64_t base = std::min<std::uint64_t>(2000ULL << f, kMaxBackoffMs);
        const std::uint64_t jitter = random_low_bits() % (base / 4 + 1);
        delay = std::min(base + jitter, kMaxBackoffMs);
    }
    // Saturating keeps a very large requested delay from wrapping round to a time already past.
    next_attempt_ms_ = saturating_add(mono, delay);
    if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
}

void Queue::clear() {
    pending_.clear();
    seen_.clear();
    window_start_ms_.reset();
    next_attempt_ms_ = 0;
    failures_ = 0;
}

std::vector<StoredEnvelope> Queue::stored() const {
    std::vector<StoredEnvelope> out;
    out.reserve(pending_.size());
    for (const auto& e : pending_) out.push_back(StoredEnvelope{e, e.created_ms, e.key});
    return out;
}

Queue Queue::restore(std::vector<StoredEnvelope> entries, SeenMap seen, std::uint64_t now,
                     Clock& clock) {
    Queue q(clock);
    q.seen_ = std::move(seen);
    // prune treats a future time as age 0, so an entry dated far ahead would otherwise outlive the
    // age limit.
    const std::uint64_t latest = saturating_add(now, kRestoreAheadMs);
    // Cut before the checks: entries past the first 1000 are not examined, even when earlier ones
    // are refused.
    if (entries.size() > kMaxPending) entries.resize(kMaxPending);
    for (auto& entry : entries) {
        Envelope e = std::move(entry.event);
        e.key = std::move(entry.key);
        e.created_ms = entry.created_ms;
        if (e.uuid.size() != 36 || e.distinct_id.size() > kMaxRestoredDistinctId ||
            e.created_ms > latest || !fits(e))
            continue;
        q.pending_.push_back(std::move(e));
    }
    std::erase_if(q.seen_, [&](const auto& entry) { return entry.second > latest; });
    // The window opens at restore, so a restored backlog under 20 waits a full window.
    q.window_start_ms_ = clock.steady_ms();
    q.prune(now);
    return q;
}

}  // namespace quendle::analytics::queue
