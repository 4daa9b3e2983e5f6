#pragma once
// The Fn capture lease: a short, renewable claim through which the main page
// borrows the Fn key (the shortcut practice of onboarding). While it is active
// and the main window has focus, Fn presses belong to the page and push-to-talk
// records nothing for them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.h"
#include "common/guarded.h"
#include "common/result.h"
#include "common/time.h"

namespace quendle::macos {

struct FnCaptureLease {
    static constexpr std::uint64_t kLeaseMs = 3000;
    static constexpr std::size_t kRetiredOwnersKept = 8;

    std::optional<std::uint64_t> active_generation;
    std::string lease_owner;  // the page instance that holds or last held it
    // Earlier owners, oldest first; none of them may acquire while listed.
    std::vector<std::string> retired_owners;
    std::uint64_t last_generation = 0;
    std::uint64_t expires_at_ms = 0;  // wall clock

    bool acquire(std::string_view instance, std::uint64_t generation, std::uint64_t now_ms);
    // An expired lease is cleared here and the renewal refused.
    bool renew(std::string_view instance, std::uint64_t generation, std::uint64_t now_ms);
    // The owner is kept: it may acquire again with a greater generation.
    bool release(std::string_view instance, std::uint64_t generation);
    // Granted and now_ms strictly before the end.
    bool active(std::uint64_t now_ms) const;
};

// The process-wide lease (FN_CAPTURE_LEASE), created once and never destroyed;
// every process starts with none.
Guarded<FnCaptureLease>& FN_CAPTURE_LEASE();

bool fn_capture_lease_active(std::uint64_t now_ms,
                             Guarded<FnCaptureLease>& lease = FN_CAPTURE_LEASE());

// The command body after decoding: the caller rule, the argument checks, then
// the action at the clock's wall time. True when the action took effect.
Result<bool, std::string> set_fn_capture_lease(const std::string& window_label,
                                               std::string_view action, std::string_view instance,
                                               std::uint64_t generation,
                                               Guarded<FnCaptureLease>& lease, Clock& clock);

// "set_fn_capture_lease" {action, instance, generation} on that lease and clock.
commands::CommandRow fn_capture_lease_row(Guarded<FnCaptureLease>& lease, Clock& clock);
// Adds the row on the process's lease and the system clock.
void register_fn_capture_lease_command(commands::CommandTable& table);

}  // namespace quendle::macos
