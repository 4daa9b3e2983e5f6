/*
 * Pins down the upload queue: the JSON forms of an envelope, the limits on entry, when a batch may
 * leave and what survives a restore. Enqueueing records the key and opens a batch window;
 * due_batch and flush_batch hand out envelopes, after which ack removes what was uploaded or retry
 * sets a back-off. Wall-clock time (kNow) decides the age of envelopes and keys, while window and
 * back-off use a separate reading that starts near zero in these tests, so the two must not be
 * mixed.
 */
#include "analytics/queue.h"

#include <gtest/gtest.h>

#include "common/encoding.h"

namespace quendle::analytics::queue {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr char kAnon[] = "anon:0f8fad5b-d9cb-469f-a165-70867728950e";

// Key and creation time are parameters so that a test can vary them; padding becomes the property
// "p" and sets the size. A new UUID is drawn per call, so two envelopes with one key still differ.
Envelope envelope(const std::string& key, std::uint64_t created_ms = kNow,
                  const std::string& padding = "") {
    return Envelope::create(kAnon, "app_opened", SortedJson{{"p", padding}}, created_ms, key);
}

std::size_t compact_size(const Envelope& e) {
    return compact_json(e).value().size();
}

// A queue holding `count` envelopes whose batch window opened at `opened`.
Queue queue_of(std::size_t count, std::uint64_t opened = 0) {
    Queue q;
    for (std::size_t i = 0; i < count; ++i) {
        // The envelopes share one creation time, so "oldest" in tests built on this helper means
        // first enqueued, not earliest created.
        EXPECT_TRUE(q.enqueue_at(envelope("k" + std::to_string(i)), kNow, opened));
    }
    return q;
}

std::vector<std::string> keys_of(const std::vector<Envelope>& batch) {
    std::vector<std::string> keys;
    for (const auto& e : batch) keys.push_back(e.key);
    return keys;
}

TEST(Envelope, CreateDrawsAUuidAndFormatsTheTimestamp) {
    const Envelope e = envelope("k", 1'700'000'000'120);
    EXPECT_EQ(e.timestamp, "2023-11-14T22:13:20.12Z");
    EXPECT_TRUE(is_uuid(e.uuid));
    EXPECT_EQ(e.uuid[14], '4');
    EXPECT_EQ(e.uuid, to_lower_ascii(e.uuid));
    EXPECT_NE(envelope("k").uuid, e.uuid);
    // This is the first millisecond of the year 10000, which no longer fits a four-digit year. The
    // timestamp is then left empty, and envelope validation refuses an empty one.
    EXPECT_EQ(envelope("k", 253'402'300'800'000).timestamp, "");
}

TEST(Envelope, CompactFormHasFiveKeysInOrder) {
    Envelope e = envelope("never written", 5);
    e.uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // Properties come out sorted, a before z; the quote, newline and control byte are escaped
    // while é stays as UTF-8.
    e.properties = SortedJson{{"z", 1}, {"a", "\"é\n\x01"}};
    EXPECT_EQ(compact_json(e),
              R"({"uuid":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
              R"("distinct_id":"anon:0f8fad5b-d9cb-469f-a165-70867728950e","event":"app_opened",)"
              R"("properties":{"a":"\"é\n\u0001","z":1},"timestamp":"1970-01-01T00:00:00.005Z"})");
    e.distinct_id = "\xc3";  // not UTF-8: cannot be written
    EXPECT_EQ(compact_json(e), std::nullopt);
}

TEST(Envelope, ReadsTheStoredFormAndSkipsUnknownKeys) {
    // A "properties" of null is present and therefore accepted, whereas a missing one is refused
    // below. The unknown members extra and more are dropped, so they do not come back when the
    // entry is written again.
    const std::string inner = R"({"uuid":"u","distinct_id":"d","event":"e","properties":null,)"
                              R"("timestamp":"t","extra":[1]})";
    auto read = read_stored_envelope(
        parse_json(R"({"event":)" + inner + R"(,"created_ms":42,"key":"k","more":{}})").value());
    ASSERT_TRUE(read.ok()) << read.error();
    const StoredEnvelope& stored = read.value();
    EXPECT_EQ(stored.created_ms, 42u);
    EXPECT_EQ(stored.key, "k");
    EXPECT_TRUE(stored.event.properties.is_null());
    std::string written;
    ASSERT_TRUE(append_stored_json(written, stored));
    EXPECT_EQ(written, R"({"event":{"uuid":"u","distinct_id":"d","event":"e","properties":null,)"
                       R"("timestamp":"t"},"created_ms":42,"key":"k"})");

    struct Case {
        const char* name;
        const char* text;
    };
    // created_ms has to be a non-negative integer in its JSON form, so 1.0 is refused although its
    // value is whole.
    const Case refused[] = {
        {"uuid missing",
         R"({"event":{"distinct_id":"d","event":"e","properties":{},"timestamp":"t"},)"
         R"("created_ms":1,"key":"k"})"},
        {"properties missing",
         R"({"event":{"uuid":"u","distinct_id":"d","event":"e","timestamp":"t"},)"
         R"("created_ms":1,"key":"k"})"},
        {"timestamp a number",
         R"({"event":{"uuid":"u","distinct_id":"d","event":"e","properties":{},"timestamp":1},)"
         R"("created_ms":1,"key":"k"})"},
        {"created_ms negative",
         R"({"event":{"uuid":"u","distinct_id":"d","event":"e","properties":{},"timestamp":"t"},)"
         R"("created_ms":-1,"key":"k"})"},
        {"created_ms a fraction",
         R"({"event":{"uuid":"u","distinct_id":"d","event":"e","properties":{},"timestamp":"t"},)"
         R"("created_ms":1.0,"key":"k"})"},
        {"key missing",
         R"({"event":{"uuid":"u","distinct_id":"d","event":"e","properties":{},"timestamp":"t"},)"
         R"("created_ms":1})"},
        {"event not an object", R"({"event":[],"created_ms":1,"key":"k"})"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(read_stored_envelope(parse_json(c.text).value()).ok()) << c.name;
    }
}

TEST(Queue, SizeLimitRefusesWithoutRecordingTheKey) {
    const std::size_t base = compact_size(envelope("k"));
    // With empty padding the form has base bytes and each x adds exactly one, so the fill brings
    // it to 8,192. The key is not part of the compact form; "k", "big" and "exact" therefore
    // measure the same.
    const std::string fill(kMaxEnvelopeBytes - base, 'x');
    ASSERT_EQ(compact_size(envelope("k", kNow, fill)), kMaxEnvelopeBytes);

    Queue q;
    EXPECT_FALSE(q.enqueue_at(envelope("big", kNow, fill + "x"), kNow, 0)) << "8193 bytes";
    // A refused envelope must leave no key behind, or the smaller one sent next under the same key
    // would be taken for a duplicate.
    EXPECT_FALSE(q.seen().contains("big"));
    EXPECT_TRUE(q.enqueue_at(envelope("big"), kNow, 0)) << "same key, smaller";
    EXPECT_TRUE(q.enqueue_at(envelope("exact", kNow, fill), kNow, 0)) << "8192 bytes";

    Envelope broken = envelope("broken");
    broken.properties = SortedJson{{"p", "\xff"}};
    EXPECT_FALSE(q.enqueue_at(std::move(broken), kNow, 0)) << "cannot be written";
    EXPECT_EQ(q.pending().size(), 2u);
}

TEST(Queue, KeyBlocksDuplicatesForSevenDays) {
    Queue q;
    ASSERT_TRUE(q.enqueue_at(envelope("k"), kNow, 0));
    // The upload empties pending, but the key stays in seen; that is what refuses the repeat on
    // the next line.
    q.ack({q.pending().front().uuid});
    EXPECT_FALSE(q.enqueue_at(envelope("k"), kNow, 0)) << "after upload";
    EXPECT_FALSE(q.enqueue_at(envelope("k", kNow + kMaxAgeMs), kNow + kMaxAgeMs, 0))
        << "at exactly 604,800,000 ms";
    EXPECT_TRUE(q.enqueue_at(envelope("k", kNow + kMaxAgeMs + 1), kNow + kMaxAgeMs + 1, 0))
        << "one millisecond later";
}

TEST(Queue, PruneDropsEnvelopesOlderThanSevenDays) {
    Queue q;
    ASSERT_TRUE(q.enqueue_at(envelope("old", kNow), kNow, 0));
    ASSERT_TRUE(q.enqueue_at(envelope("future", kNow + 5 * kMaxAgeMs), kNow, 0));
    // "old" is now exactly seven days old and stays. "future" lies ahead of the clock and must
    // count as young: a plain unsigned subtraction would wrap to a huge age.
    q.prune(kNow + kMaxAgeMs);
    EXPECT_EQ(q.pending().size(), 2u) << "at the limit, and ahead of the clock";
    q.prune(kNow + kMaxAgeMs + 1);
    ASSERT_EQ(q.pending().size(), 1u);
    EXPECT_EQ(q.pending().front().key, "future");
    EXPECT_FALSE(q.seen().contains("old"));
}

TEST(Queue, OverflowDropsTheOldestEnvelopeButKeepsItsKey) {
    // One more than fits: k0 leaves pending and k1 moves to the front, yet k0 stays in seen, so
    // enqueueing it again is refused.
    Queue q = queue_of(kMaxPending + 1);
    EXPECT_EQ(q.pending().size(), kMaxPending);
    EXPECT_EQ(q.pending().front().key, "k1");
    EXPECT_FALSE(q.enqueue_at(envelope("k0"), kNow, 0));
}

TEST(Queue, SeenHeldToTenThousandKeysOneEvictionPerAccept) {
    SeenMap full;
    // Each key is one millisecond newer than the one before, which makes s0 the sole oldest and
    // the one to go when "new" arrives.
    for (std::size_t i = 0; i < kMaxSeen; ++i) full.emplace("s" + std::to_string(i), kNow + i);
    Queue q = Queue::restore({}, full, kNow + kMaxSeen);
    ASSERT_TRUE(q.enqueue_at(envelope("new"), kNow + kMaxSeen, 0));
    EXPECT_EQ(q.seen().size(), kMaxSeen);
    EXPECT_FALSE(q.seen().contains("s0"));
    EXPECT_TRUE(q.seen().contains("s1"));

    SeenMap over = full;
    // This makes 10,005 keys, above the limit. Restoring keeps them, and a later accept adds one
    // and evicts one, so the count stays at 10,005 rather than shrinking to 10,000.
    for (std::size_t i = 0; i < 5; ++i) over.emplace("o" + std::to_string(i), kNow);
    Queue restored = Queue::restore({}, over, kNow + kMaxSeen);
    EXPECT_EQ(restored.seen().size(), kMaxSeen + 5) << "restore does not cut";
    ASSERT_TRUE(restored.enqueue_at(envelope("new"), kNow + kMaxSeen, 0));
    EXPECT_EQ(restored.seen().size(), kMaxSeen + 5) << "one in, one out";
}

TEST(Queue, DueBatchWaitsForTwentyOrTheWindow) {
    struct Case {
        const char* name;
        std::size_t count;
        std::uint64_t opened;
        std::uint64_t asked;
        bool backing_off;
        std::size_t expected;
    };
    // A batch is due with 20 waiting or once the window is 10,000 ms old, and holds at most 20. In
    // the last row the window opens at 20,000 but the reading is 15,000; nothing may be due,
    // although 15,000 - 20,000 would wrap to a huge age in unsigned arithmetic.
    const Case cases[] = {
        {"19 after 9999 ms", 19, 0, 9'999, false, 0},
        {"19 after 10,000 ms", 19, 0, 10'000, false, 19},
        {"25 at once", 25, 0, 0, false, 20},
        {"25 while backing off", 25, 0, 50'000, true, 0},
        {"none waiting", 0, 0, 50'000, false, 0},
        {"window opened after the reading", 5, 20'000, 15'000, false, 0},
    };
    for (const auto& c : cases) {
        Queue q = queue_of(c.count, c.opened);
        // A requested delay of 1 ms puts the next attempt at 50,001, just past the asked 50,000,
        // so even a full batch is held back.
        if (c.backing_off) q.retry(c.asked, 1);
        const auto batch = q.due_batch(c.asked);
        EXPECT_EQ(batch.size(), c.expected) << c.name;
        if (!batch.empty()) {
            EXPECT_EQ(batch.front().key, "k0") << c.name;
        }
        EXPECT_EQ(q.pending().size(), c.count) << c.name << ": the batch is a copy";
    }
}

TEST(Queue, FlushBatchIgnoresTheWindowButNotTheBackOff) {
    Queue q = queue_of(1, 0);
    EXPECT_EQ(keys_of(q.flush_batch(0)), std::vector<std::string>{"k0"});
    // The next attempt falls at 0 + 5,000: a flush at 4,999 gets nothing, one at exactly 5,000 is
    // served.
    q.retry(0, 5'000);
    EXPECT_TRUE(q.flush_batch(4'999).empty());
    EXPECT_EQ(q.flush_batch(5'000).size(), 1u);
}

TEST(Queue, RetryBacksOffExponentiallyWithJitter) {
    struct Case {
        std::uint32_t failures;
        std::uint64_t low;
        std::uint64_t high;
    };
    // The delay starts at 2,000 ms, doubles with each earlier failure, gains up to a quarter as
    // jitter and is cut at 300,000. After seven failures 256,000 plus a quarter would be 320,000,
    // hence the lower top; from eight on the cut is reached whatever the jitter. The row with
    // forty failures checks that the doubling does not overflow.
    const Case cases[] = {
        {0, 2'000, 2'500},     {1, 4'000, 5'000},      {2, 8'000, 10'000},    {3, 16'000, 20'000},
        {4, 32'000, 40'000},   {5, 64'000, 80'000},    {6, 128'000, 160'000}, {7, 256'000, 300'000},
        {8, 300'000, 300'000}, {40, 300'000, 300'000},
    };
    constexpr std::uint64_t kMono = 1'000'000;
    for (const auto& c : cases) {
        for (int trial = 0; trial < 20; ++trial) {
            Queue q;
            // These calls just raise the failure count; the delay is measured from the last one,
            // made at kMono.
            for (std::uint32_t i = 0; i < c.failures; ++i) q.retry(0, std::nullopt);
            q.retry(kMono, std::nullopt);
            const std::uint64_t delay = q.next_attempt_ms() - kMono;
            EXPECT_GE(delay, c.low) << c.failures << " failures before";
            EXPECT_LE(delay, c.high) << c.failures << " failures before";
            EXPECT_EQ(q.failures(), c.failures + 1);
        }
    }

    Queue q;
    for (int i = 0; i < 9; ++i) q.retry(0, std::nullopt);
    // An hour is well above the 300,000 ms ceiling, so neither ceiling nor jitter applies to a
    // requested delay. The failure is counted all the same.
    q.retry(kMono, 3'600'000);
    EXPECT_EQ(q.next_attempt_ms(), kMono + 3'600'000) << "a requested delay is used unchanged";
    EXPECT_EQ(q.failures(), 10u);
    q.retry(UINT64_MAX - 10, 3'600'000);
    EXPECT_EQ(q.next_attempt_ms(), UINT64_MAX) << "saturates";
}

TEST(Queue, AckRemovesTheBatchAndMakesTheRestDue) {
    VirtualClock clock(kNow);
    Queue q(clock);
    for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(q.enqueue_at(envelope(key), kNow, 0));
    q.retry(0, std::nullopt);
    clock.advance(Millis(5'000));
    // ack reads the queue's own clock, now at 5,000, and moves the window start back by 10,000 ms
    // so that the rest is due at once. Here that would be negative and is held at 0, so b and c
    // wait until 10,000. The unknown uuid is ignored.
    q.ack({q.pending().front().uuid, "no such uuid"});
    EXPECT_EQ(q.failures(), 0u);
    EXPECT_EQ(q.next_attempt_ms(), 0u);
    EXPECT_EQ(q.window_start_ms(), 0u) << "5000 - 10,000 stops at 0";
    EXPECT_TRUE(q.due_batch(9'999).empty());
    EXPECT_EQ(keys_of(q.due_batch(10'000)), (std::vector<std::string>{"b", "c"}));

    clock.advance(Millis(15'000));
    q.ack({"matches nothing"});
    EXPECT_EQ(q.due_batch(20'000).size(), 2u) << "due at once";

    q.ack({q.pending()[0].uuid, q.pending()[1].uuid});
    EXPECT_TRUE(q.pending().empty());
    EXPECT_EQ(q.window_start_ms(), std::nullopt);
}

TEST(Queue, ClearForgetsEverythingIncludingKeys) {
    Queue q = queue_of(3);
    q.retry(0, std::nullopt);
    q.clear();
    EXPECT_TRUE(q.pending().empty());
    EXPECT_TRUE(q.seen().empty());
    EXPECT_EQ(q.failures(), 0u);
    EXPECT_EQ(q.next_attempt_ms(), 0u);
    EXPECT_EQ(q.window_start_ms(), std::nullopt);
    // Accepted again, unlike after an overflow or an upload, because clear also drops the keys.
    EXPECT_TRUE(q.enqueue_at(envelope("k0"), kNow, 0));
}

StoredEnvelope stored_entry(const std::string& key, std::uint64_t created_ms = kNow) {
    Envelope e = envelope(key, created_ms);
    return StoredEnvelope{e, created_ms, key};
}

TEST(Queue, RestoreDropsEntriesThatBreakItsLimits) {
    struct Case {
        const char* name;
        void (*change)(StoredEnvelope&);
        bool kept;
    };
    const Case cases[] = {
        {"valid", [](StoredEnvelope&) {}, true},
        {"uuid of 35 bytes", [](StoredEnvelope& s) { s.event.uuid.pop_back(); }, false},
        {"uuid of 37 bytes", [](StoredEnvelope& s) { s.event.uuid += "0"; }, false},
        {"distinct id of 200 bytes",
         [](StoredEnvelope& s) { s.event.distinct_id = std::string(200, 'd'); }, true},
        {"distinct id of 201 bytes",
         [](StoredEnvelope& s) { s.event.distinct_id = std::string(201, 'd'); }, false},
        {"created exactly 300,000 ms ahead",
         [](StoredEnvelope& s) { s.created_ms = kNow + kRestoreAheadMs; }, true},
        {"created 300,001 ms ahead",
         [](StoredEnvelope& s) { s.created_ms = kNow + kRestoreAheadMs + 1; }, false},
        {"older than seven days", [](StoredEnvelope& s) { s.created_ms = kNow - kMaxAgeMs - 1; },
         false},
        {"over 8192 bytes",
         [](StoredEnvelope& s) { s.event.properties["p"] = std::string(kMaxEnvelopeBytes, 'x'); },
         false},
    };
    for (const auto& c : cases) {
        StoredEnvelope entry = stored_entry("k");
        c.change(entry);
        Queue q = Queue::restore({entry}, {}, kNow);
        ASSERT_EQ(q.pending().size(), c.kept ? 1u : 0u) << c.name;
        if (c.kept) {
            EXPECT_EQ(q.pending().front().key, "k") << c.name;
            EXPECT_EQ(q.pending().front().created_ms, entry.created_ms) << c.name;
        }
    }
}

TEST(Queue, RestoreConsidersTheFirstThousandAndTrimsFutureKeys) {
    VirtualClock clock(kNow);
    // A reading other than 0 lets the checks below tell a window opened by the clock from one left
    // at zero.
    clock.advance(Millis(1'234));
    std::vector<StoredEnvelope> entries;
    // Restore takes the first 1,000 in list order and drops e1000 to e1499. Enqueueing past the
    // limit does the reverse and sheds the front of the queue.
    for (int i = 0; i < 1500; ++i) entries.push_back(stored_entry("e" + std::to_string(i)));
    SeenMap seen{{"at the limit", kNow + kRestoreAheadMs}, {"beyond", kNow + kRestoreAheadMs + 1}};
    Queue q = Queue::restore(entries, seen, kNow, clock);
    ASSERT_EQ(q.pending().size(), kMaxPending);
    EXPECT_EQ(q.pending().front().key, "e0");
    EXPECT_EQ(q.pending().back().key, "e999");
    EXPECT_EQ(q.seen().size(), 1u) << "entries' keys are not added; the future key goes";
    EXPECT_TRUE(q.seen().contains("at the limit"));
    EXPECT_EQ(q.window_start_ms(), 1'234u);
    EXPECT_EQ(q.failures(), 0u);

    EXPECT_EQ(Queue::restore({}, {}, kNow, clock).window_start_ms(), 1'234u)
        << "an empty restore still opens the window";
}

TEST(Queue, StoredListsPendingOldestFirst) {
    Queue q = queue_of(3);
    const auto stored = q.stored();
    ASSERT_EQ(stored.size(), 3u);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].key, "k" + std::to_string(i));
        EXPECT_EQ(stored[i].created_ms, kNow);
        EXPECT_EQ(stored[i].event.uuid, q.pending()[i].uuid);
    }
}

}  // namespace
}  // namespace quendle::analytics::queue
