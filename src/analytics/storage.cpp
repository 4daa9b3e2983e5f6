#include "analytics/storage.h"

#include <algorithm>

namespace quendle::analytics::storage {

Storage::Storage(std::optional<std::string> path, Seams seams)
    : path_(std::move(path)), seams_(std::move(seams)) {}

std::shared_ptr<Storage> Storage::create(std::optional<std::string> path) {
    return create(std::move(path), Seams{});
}

std::shared_ptr<Storage> Storage::create(std::optional<std::string> path, Seams seams) {
    std::shared_ptr<Storage> storage(new Storage(std::move(path), std::move(seams)));
    // Without a writer nothing reaches the disk; the waits say so by timing out.
    (void)storage->seams_.spawner->spawn("tamsel-analytics-storage", [storage] { storage->run(); });
    return storage;
}

void Storage::run() {
    for (;;) {
        std::pair<std::uint64_t, Disk> taken;
        {
            std::unique_lock lock(mu_);
            ready_.wait(lock, [&] { return work_.snapshot || work_.stopped; });
            if (work_.stopped) return;
            taken = std::move(*work_.snapshot);
            work_.snapshot.reset();
        }
        Result<void, std::string> outcome =
            path_
                ? seams_.write(*path_, taken.second)
                : Result<void, std::string>(make_err(std::string("analytics storage unavailable")));
        {
            std::lock_guard lock(mu_);
            work_.written = taken.first;
            work_.last_error.reset();
            if (!outcome) work_.last_error = std::move(outcome).error();
        }
        ready_.notify_all();
        // A failed write is not retried: the next snapshot holds the whole state again.
    }
}

std::uint64_t Storage::submit(Disk snapshot) {
    // A snapshot still waiting is replaced, and freed only after the lock is
    // released so the writer never waits for that.
    std::optional<std::pair<std::uint64_t, Disk>> replaced;
    std::uint64_t n;
    {
        std::lock_guard lock(mu_);
        n = ++work_.submitted;
        replaced = std::exchange(work_.snapshot, std::pair{n, std::move(snapshot)});
    }
    ready_.notify_all();
    return n;
}

Result<void, std::string> Storage::wait(std::uint64_t n) {
    return wait_for(n, kWaitLimit);
}

Result<void, std::string> Storage::wait_for(std::uint64_t n, Millis limit) {
    Clock& clock = *seams_.clock;
    const std::uint64_t deadline =
        clock.steady_ms() +
        static_cast<std::uint64_t>(std::clamp(limit, Millis(0), kWaitLimit).count());
    std::unique_lock lock(mu_);
    bool timer_set = false;
    bool real_time = false;
    // `written` is tested before the time: a write that finished in the last
    // stretch is reported even when the deadline has passed by the wake-up.
    while (work_.written < n) {
        const std::uint64_t now = clock.steady_ms();
        if (now >= deadline) return make_err(std::string("analytics preference save timed out"));
        if (!timer_set) {
            timer_set = true;
            real_time = !schedule_wake(Millis(deadline - now));
        }
        if (real_time) {
            ready_.wait_for(lock, Millis(deadline - now));
        } else {
            ready_.wait(lock);
        }
    }
    if (work_.last_error) return make_err(*work_.last_error);
    return {};
}

bool Storage::schedule_wake(Millis delay) {
    std::weak_ptr<Storage> self = weak_from_this();
    try {
        seams_.scheduler->schedule("tamsel-analytics-storage-wait", delay, [self] {
            if (auto storage = self.lock()) {
                // Taking the lock orders the wake-up after a waiter's test of the time.
                { std::lock_guard hold(storage->mu_); }
                storage->ready_.notify_all();
            }
        });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void Storage::stop() {
    {
        std::lock_guard lock(mu_);
        work_.stopped = true;
    }
    ready_.notify_all();
}

std::uint64_t Storage::written() {
    std::lock_guard lock(mu_);
    return work_.written;
}

std::uint64_t Storage::submitted() {
    std::lock_guard lock(mu_);
    return work_.submitted;
}

}  // namespace quendle::analytics::storage
