/*
 * Lets one page instance at a time hold a timed claim, identified by its instance id and a
 * generation number. A command row decodes the page's request, set_fn_capture_lease checks caller
 * and arguments, and the lease then decides under the guard's lock. The Fn routing reads the same
 * process-wide object through fn_capture_lease_active. Times are passed in by the caller, so the
 * lease itself never reads a clock.
 */
#include "macos/push_to_talk/fn_capture_lease.h"

#include <algorithm>

#include "config/windows.h"

namespace quendle::macos {
namespace {

constexpr std::size_t kMaxInstanceBytes = 64;

}  // namespace

bool FnCaptureLease::active(std::uint64_t now_ms) const {
    return active_generation.has_value() && now_ms < expires_at_ms;
}

bool FnCaptureLease::acquire(std::string_view instance, std::uint64_t generation,
                             std::uint64_t now_ms) {
    // A new page instance is not held to last_generation, which counts for the current owner only.
    // An owner that released generation 5 needs 6 or more, while a different instance may start at
    // 1.
    if (instance == lease_owner) {
        // The same page may take it again, also over its own live lease, but
        // only with a newer generation.
        if (generation <= last_generation) return false;
    } else {
        // Another instance has to wait until the lease is released or has run out.
        if (active(now_ms)) return false;
        if (std::find(retired_owners.begin(), retired_owners.end(), instance) !=
            retired_owners.end()) {
            return false;
        }
        if (!lease_owner.empty()) {
            // The oldest entry makes room: when a ninth owner retires, the first one leaves the
            // list and could acquire again.
            if (retired_owners.size() >= kRetiredOwnersKept)
                retired_owners.erase(retired_owners.begin());
            retired_owners.push_back(std::move(lease_owner));
        }
        // The old string was moved from above, so it must be assigned afresh before anything
        // compares against it.
        lease_owner = std::string(instance);
    }
    last_generation = generation;
    active_generation = generation;
    expires_at_ms = now_ms + kLeaseMs;
    return true;
}

bool FnCaptureLease::renew(std::string_view instance, std::uint64_t generation,
                           std::uint64_t now_ms) {
    // An empty active_generation equals no number, so a renewal after a release is refused here.
    if (instance != lease_owner || active_generation != generation) return false;
    // Once cleared, this generation cannot come back through renew; the page has to acquire with a
    // greater one.
    if (!active(now_ms)) {
        active_generation.reset();
        return false;
    }
    // Counted from now and not added to the old end: acquired at 1000 the lease ends at 4000, and
    // a renewal at 2500 moves that to 5500.
    expires_at_ms = now_ms + kLeaseMs;
    return true;
}

bool FnCaptureLease::release(std::string_view instance, std::uint64_t generation) {
    if (instance != lease_owner || active_generation != generation) return false;
    active_generation.reset();
    return true;
}

Guarded<FnCaptureLease>& FN_CAPTURE_LEASE() {
    static auto* lease = new Guarded<FnCaptureLease>();
    return *lease;
}

bool fn_capture_lease_active(std::uint64_t now_ms, Guarded<FnCaptureLease>& lease) {
    return lease.with([now_ms](const FnCaptureLease& l) { return l.active(now_ms); });
}

Result<bool, std::string> set_fn_capture_lease(const std::string& window_label,
                                               std::string_view action, std::string_view instance,
                                               std::uint64_t generation,
                                               Guarded<FnCaptureLease>& lease, Clock& clock) {
    auto allowed = config::ensure_main_window(window_label);
    if (!allowed) return make_err(std::move(allowed).error());
    // The instance id is compared exactly as the page sent it, never trimmed.
    if (instance.empty() || instance.size() > kMaxInstanceBytes || generation == 0) {
        return make_err(std::string("invalid Fn capture lease"));
    }
    auto held = lease.lock();
    // Read after the lock is taken, so time spent waiting for it cannot make an expired lease look
    // live.
    const std::uint64_t now = clock.wall_ms();
    if (action == "acquire") return held->acquire(instance, generation, now);
    if (action == "renew") return held->renew(instance, generation, now);
    if (action == "release") return held->release(instance, generation);
    return make_err(std::string("invalid Fn capture lease action"));
}

commands::CommandRow fn_capture_lease_row(Guarded<FnCaptureLease>& lease, Clock& clock) {
    // The handler keeps references, so the lease and the clock must outlive the table that holds
    // this row.
    return {"set_fn_capture_lease", commands::Run::sync,
            [&lease, &clock](commands::CommandContext& c) -> commands::CommandResult {
                QUENDLE_TRY(action, c.args.required<std::string>("action"));
                QUENDLE_TRY(instance, c.args.required<std::string>("instance"));
                QUENDLE_TRY(generation, c.args.required<std::uint64_t>("generation"));
                auto done = set_fn_capture_lease(c.window_label, action, instance, generation,
                                                 lease, clock);
                if (!done) return make_err(Json(std::move(done).error()));
                // A refused action is a successful command answering false; errors are kept for a
                // wrong caller or bad arguments.
                return Json(done.value());
            }};
}

void register_fn_capture_lease_command(commands::CommandTable& table) {
    table.add(fn_capture_lease_row(FN_CAPTURE_LEASE(), system_clock()));
}

}  // namespace quendle::macos
