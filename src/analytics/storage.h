#pragma once
// The storage writer: callers hand complete snapshots of the analytics state
// to one thread, "tamsel-analytics-storage", which writes them one at a time.
// Callers never touch the files; a snapshot that arrives while another waits
// replaces it, so only the newest is ever written.
//
// Lock order: the service's state lock before the hand-over lock here. The
// writer holds no lock while it serialises or writes.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "analytics/storage_disk.h"
#include "analytics/storage_files.h"
#include "common/result.h"
#include "common/time.h"

namespace quendle::analytics::storage {

inline constexpr Millis kWaitLimit{2000};

// The hand-over slot between the callers and the writer thread.
struct Work {
    std::optional<std::pair<std::uint64_t, Disk>> snapshot;  // newest not yet taken
    std::uint64_t submitted = 0;            // sequence number of the newest snapshot
    std::uint64_t written = 0;              // sequence number of the write that finished last
    std::optional<std::string> last_error;  // that write's error
    bool stopped = false;
};

class Storage : public std::enable_shared_from_this<Storage> {
  public:
    using WriteFn = std::function<Result<void, std::string>(const std::string&, const Disk&)>;
    // What the writer waits with, runs on and writes through.
    struct Seams {
        Clock* clock = &system_clock();
        Scheduler* scheduler = &thread_scheduler();
        Spawner* spawner = &thread_spawner();
        WriteFn write = write_disk;
    };

    // Storage::new: starts the writer thread, which holds its own reference.
    // Touches no file. Without a path every write ends "analytics storage
    // unavailable". A thread that cannot start is ignored: snapshots are still
    // accepted and every wait times out.
    static std::shared_ptr<Storage> create(std::optional<std::string> path);
    static std::shared_ptr<Storage> create(std::optional<std::string> path, Seams seams);

    // Hands the snapshot over, replacing one that still waits; never blocks
    // on input or output. The snapshot's sequence number.
    std::uint64_t submit(Disk snapshot);
    // Blocks until snapshot `n` or a newer one has been written, at most 2 s
    // ("analytics preference save timed out"); gives the outcome of the write
    // that finished last, which stands for `n` since every snapshot is complete.
    Result<void, std::string> wait(std::uint64_t n);
    // The same with a limit of the caller's, at most the 2 s.
    Result<void, std::string> wait_for(std::uint64_t n, Millis limit);
    // The writer ends at its next look at the slot; a waiting snapshot is dropped.
    void stop();

    std::uint64_t written();
    // The sequence number of the newest snapshot handed over.
    std::uint64_t submitted();

  private:
    Storage(std::optional<std::string> path, Seams seams);
    void run();
    // Wakes the waiters once `delay` has passed on the clock; false when no
    // timer could be set.
    bool schedule_wake(Millis delay);

    const std::optional<std::string> path_;
    const Seams seams_;
    std::mutex mu_;
    std::condition_variable ready_;  // every change someone may wait for wakes all
    Work work_;
};

}  // namespace quendle::analytics::storage
