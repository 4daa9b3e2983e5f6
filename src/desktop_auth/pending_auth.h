#pragma once
// The website sign-in attempts in flight (PENDING_AUTH): at most three, each
// good for one hour, kept in memory only and oldest first.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "desktop_auth/error.h"

namespace quendle::desktop_auth {

inline constexpr std::uint64_t kPendingAuthLifetimeMs = 3'600'000;
inline constexpr std::size_t kMaxPendingAuth = 3;

struct PendingWebsiteAuth {
    std::string attempt_id;  // 16 random bytes, base64url
    std::string server_id;
    std::string state;          // 32 random bytes, base64url
    std::string code_verifier;  // 64 random bytes, base64url
    std::string device_id;
    std::string client_install_hint;
    std::string authorize_url;  // empty until built and stored
    std::uint64_t created_at_ms = 0;
};

using PendingAuthList = std::vector<PendingWebsiteAuth>;

// Older than one hour; a clock that went backwards makes no attempt older.
bool pending_auth_expired(const PendingWebsiteAuth& attempt, std::uint64_t now);

// Drops the expired attempts and, while three or more remain, the oldest;
// then appends the new one.
void insert_pending_auth(PendingAuthList& list, PendingWebsiteAuth attempt, std::uint64_t now);
// A copy of the first attempt with this state (it stays in the list); the
// expired attempts are dropped either way. expired_grant for an expired match,
// state_mismatch when others remain, missing_pending_auth when none do.
Result<PendingWebsiteAuth, DesktopAuthCommandError> find_pending_auth(PendingAuthList& list,
                                                                      std::string_view state,
                                                                      std::uint64_t now);
// The stored authorize URL of a live attempt; missing_pending_auth "Website
// sign-in expired. Start again." otherwise. The list is not changed.
Result<std::string, DesktopAuthCommandError> pending_authorize_url(const PendingAuthList& list,
                                                                   std::string_view attempt_id,
                                                                   std::uint64_t now);

// The list behind its lock. Held only for list operations, never across the
// browser launch or the code exchange.
class PendingAuth {
  public:
    // auth_busy "Website sign-in is unavailable." when the lock cannot be had.
    Result<std::unique_lock<std::mutex>, DesktopAuthCommandError> lock();
    // Only while the lock from lock() is held.
    PendingAuthList& attempts() { return attempts_; }

  private:
    std::mutex mu_;
    PendingAuthList attempts_;
};

}  // namespace quendle::desktop_auth
