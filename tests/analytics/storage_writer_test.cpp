/*
 * Drives the background writer of Storage through its seams and checks what reaches the disk and
 * what waiters are told. A submitted snapshot gets a number, the writer job saves the newest one,
 * and wait(n) returns once the written number has reached n or the time limit passes. The spawner
 * hands the job to the test, which decides when it runs on a real thread, while time comes from a
 * virtual clock. Seams are changed before create(), and the storage is stopped before its thread
 * is joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "analytics/storage.h"
#include "support/temp_dir.h"

namespace quendle::analytics::storage {
namespace {

using quendle::testing::TempDir;

// Holds the writer's job until the test starts it, so snapshots can be
// submitted before the writer first looks at the slot.
class DeferredSpawner final : public Spawner {
  public:
    Result<void, std::string> spawn(std::string thread_name, std::function<void()> job) override {
        name = std::move(thread_name);
        job_ = std::move(job);
        return {};
    }
    // Call once per spawn: the job is moved out, and assigning over a thread that is still
    // joinable ends the process.
    void start() { thread_ = std::thread(std::move(job_)); }
    void join() {
        // The check lets the Writer destructor join again after a test already did, or when the
        // job was never started.
        if (thread_.joinable()) thread_.join();
    }
    std::string name;

  private:
    std::function<void()> job_;
    std::thread thread_;
};

class FailingSpawner final : public Spawner {
  public:
    Result<void, std::string> spawn(std::string, std::function<void()>) override {
        return make_err(std::string("Resource temporarily unavailable"));
    }
};

// Counts timers and never runs them.
class RecordingScheduler final : public Scheduler {
  public:
    // The count tells a test that a waiter has gone to sleep. It is atomic because the waiter's
    // thread raises it while the test thread polls.
    void schedule(std::string, Millis, std::function<void()>) override { ++scheduled; }
    std::atomic<int> scheduled{0};
};

Disk snapshot(const std::string& installation, bool enabled = true) {
    Disk disk;
    disk.enabled = enabled;
    disk.installation = installation;
    return disk;
}

std::string installation_on_disk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return read_disk(std::string(std::istreambuf_iterator<char>(in), {}))->installation;
}

// A storage over a temporary state file whose writer the test starts.
struct Writer {
    // Only fills in the seams. The storage is made later by create(), so a test can swap a seam in
    // between.
    explicit Writer(bool with_path = true) {
        seams.clock = &clock;
        seams.scheduler = &clock;
        seams.spawner = &spawner;
        seams.write = [this](const std::string& path, const Disk& disk) {
            written_installations.push_back(disk.installation);
            return write_disk(path, disk);
        };
        if (with_path) path = tmp / "events.json";
    }
    ~Writer() {
        // Stopping comes first: a running job that was never told to end would keep the join below
        // waiting.
        if (storage) storage->stop();
        spawner.join();
    }
    std::shared_ptr<Storage> create() { return storage = Storage::create(path, seams); }
    // Runs `wait(n)` on another thread and lets the 2 s limit pass on the clock.
    Result<void, std::string> wait_past_the_limit(std::uint64_t n) {
        Result<void, std::string> outcome;
        // wait() blocks, so it needs its own thread. The loop below holds the clock still until
        // the wait has set its timer; n must be a number not yet written, or no timer appears and
        // the loop never ends.
        std::thread waiter([&] { outcome = storage->wait(n); });
        while (clock.pending_timers() == 0) std::this_thread::yield();
        clock.advance(kWaitLimit);
        waiter.join();
        return outcome;
    }

    TempDir tmp;
    std::optional<std::string> path;
    VirtualClock clock;
    DeferredSpawner spawner;
    Storage::Seams seams;
    std::vector<std::string> written_installations;  // touched by the writer thread only
    std::shared_ptr<Storage> storage;
};

TEST(StorageWriter, TwoSnapshotsBeforeTheWriterWakesWriteOnlyTheSecond) {
    Writer w;
    auto storage = w.create();
    EXPECT_EQ(w.spawner.name, "tamsel-analytics-storage");
    EXPECT_EQ(storage->submit(snapshot("first")), 1u);
    EXPECT_EQ(storage->submit(snapshot("second")), 2u);
    w.spawner.start();
    // Snapshot 1 is never saved itself, but the write of snapshot 2 raises the written number to
    // 2, which satisfies a wait for 1.
    EXPECT_TRUE(storage->wait(1).ok());
    EXPECT_EQ(storage->written(), 2u);
    EXPECT_EQ(installation_on_disk(*w.path), "second");
    // The vector belongs to the writer thread, so the thread has to be gone before the test reads
    // it.
    storage->stop();
    w.spawner.join();
    EXPECT_EQ(w.written_installations, std::vector<std::string>{"second"});
}

TEST(StorageWriter, WaitReportsTheLatestOutcomeAndReturnsAtOnceWhenWritten) {
    Writer w;
    bool fail_next = true;
    w.seams.write = [&](const std::string& path, const Disk& disk) -> Result<void, std::string> {
        // The exchange reads true once and leaves false, so the first write fails and the later
        // ones go to disk.
        if (std::exchange(fail_next, false)) return make_err(std::string("analytics write failed"));
        return write_disk(path, disk);
    };
    auto storage = w.create();
    EXPECT_TRUE(storage->wait(0).ok()) << "nothing to wait for";
    w.spawner.start();
    const auto first = storage->submit(snapshot("a"));
    auto failed = storage->wait(first);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "analytics write failed");
    // Compared with a count taken here, not with zero, since the first wait may have left its own
    // timer behind.
    const std::size_t timers = w.clock.pending_timers();
    EXPECT_FALSE(storage->wait(first).ok()) << "already written: the same outcome";
    EXPECT_EQ(w.clock.pending_timers(), timers) << "already written: no waiting at all";

    const auto second = storage->submit(snapshot("b"));
    EXPECT_TRUE(storage->wait(second).ok());
    EXPECT_TRUE(storage->wait(first).ok()) << "the latest write stands for the older snapshot";
}

TEST(StorageWriter, WithoutAPathEveryWriteIsUnavailable) {
    Writer w(/*with_path=*/false);
    auto storage = w.create();
    w.spawner.start();
    for (std::uint64_t n = 1; n <= 2; ++n) {
        EXPECT_EQ(storage->submit(snapshot("x")), n);
        auto outcome = storage->wait(n);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), "analytics storage unavailable");
        // A failed write still moves the written number on, so waiters get the error instead of
        // running into the time limit.
        EXPECT_EQ(storage->written(), n);
    }
    EXPECT_TRUE(w.written_installations.empty());
}

TEST(StorageWriter, StopDropsAWaitingSnapshotAndLaterWaitsTimeOut) {
    Writer w;
    auto storage = w.create();
    storage->submit(snapshot("never"));
    // Stopped before the job first runs: the job must then end without writing, or the join below
    // would hang.
    storage->stop();
    w.spawner.start();
    w.spawner.join();
    EXPECT_TRUE(w.written_installations.empty());
    EXPECT_FALSE(std::filesystem::exists(*w.path));
    auto outcome = w.wait_past_the_limit(1);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "analytics preference save timed out");
}

TEST(StorageWriter, AWriterThatCannotStartLeavesWaitsToTimeOut) {
    Writer w;
    FailingSpawner failing;
    // Has to happen before create(), so that the storage meets the spawner that fails. Submitting
    // still hands out numbers afterwards.
    w.seams.spawner = &failing;
    auto storage = w.create();
    EXPECT_EQ(storage->submit(snapshot("a")), 1u);
    EXPECT_EQ(storage->submit(snapshot("b")), 2u);
    auto outcome = w.wait_past_the_limit(2);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "analytics preference save timed out");
}

TEST(StorageWriter, AWriteFinishedInTheLastStretchIsReportedPastTheDeadline) {
    Writer w;
    RecordingScheduler scheduler;  // the limit's wake-up never comes on its own
    w.seams.scheduler = &scheduler;
    w.seams.write = [&](const std::string& path, const Disk& disk) {
        // Five seconds pass inside the write, against a limit of two, so the waiter finds both its
        // deadline gone and its snapshot written. The written snapshot must win.
        w.clock.advance(Millis(5'000));  // the waiter wakes after its deadline
        return write_disk(path, disk);
    };
    auto storage = w.create();
    const auto n = storage->submit(snapshot("late"));
    // Starts as an error so that a wait that never stored its result cannot pass.
    Result<void, std::string> outcome = make_err(std::string("not returned"));
    std::thread waiter([&] { outcome = storage->wait(n); });
    while (scheduler.scheduled == 0) std::this_thread::yield();
    // The writer starts only after the waiter has set its timer, so the deadline is taken before
    // the write moves the clock.
    w.spawner.start();
    waiter.join();
    EXPECT_TRUE(outcome.ok()) << outcome.error();
}

}  // namespace
}  // namespace quendle::analytics::storage
