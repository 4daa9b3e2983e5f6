/*
 * Keeps a short, time-limited list of sign-in attempts and looks them up by state or by attempt
 * id. The list functions take no lock, so a caller holds the one from PendingAuth::lock while it
 * uses attempts(). Time comes in as a parameter, and one expiry test serves every function here.
 */
#include "desktop_auth/pending_auth.h"

#include <algorithm>
#include <system_error>

namespace quendle::desktop_auth {
namespace {

void drop_expired(PendingAuthList& list, std::uint64_t now) {
    std::erase_if(list,
                  [now](const PendingWebsiteAuth& a) { return pending_auth_expired(a, now); });
}

}  // namespace

bool pending_auth_expired(const PendingWebsiteAuth& attempt, std::uint64_t now) {
    // The subtraction is unsigned, so a creation time later than now is taken as age 0 instead of
    // wrapping to a huge age. An age of exactly 3,600,000 ms is still live; 3,600,001 is expired.
    const std::uint64_t age = now > attempt.created_at_ms ? now - attempt.created_at_ms : 0;
    return age > kPendingAuthLifetimeMs;
}

void insert_pending_auth(PendingAuthList& list, PendingWebsiteAuth attempt, std::uint64_t now) {
    // Expired attempts go first, so that a live one is not evicted while a dead one takes up a
    // place. With three live attempts the front one is erased, and the append brings the count
    // back to three.
    drop_expired(list, now);
    while (list.size() >= kMaxPendingAuth) list.erase(list.begin());
    list.push_back(std::move(attempt));
}

Result<PendingWebsiteAuth, DesktopAuthCommandError> find_pending_auth(PendingAuthList& list,
                                                                      std::string_view state,
                                                                      std::uint64_t now) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const PendingWebsiteAuth& a) { return a.state == state; });
    if (it != list.end()) {
        // Copied before the cleanup, because erasing from the vector invalidates the iterator and
        // may remove this very attempt. The copy also lets an expired match be told apart from an
        // unknown state.
        PendingWebsiteAuth found = *it;
        drop_expired(list, now);
        if (pending_auth_expired(found, now)) {
            return make_err(DesktopAuthCommandError::make("expired_grant",
                                                          "Website sign-in expired. Start again."));
        }
        return found;
    }
    drop_expired(list, now);
    if (!list.empty()) {
        return make_err(DesktopAuthCommandError::make("state_mismatch",
                                                      "The website sign-in state did not match."));
    }
    return make_err(DesktopAuthCommandError::make("missing_pending_auth",
                                                  "Start website sign-in again from Quendle."));
}

Result<std::string, DesktopAuthCommandError> pending_authorize_url(const PendingAuthList& list,
                                                                   std::string_view attempt_id,
                                                                   std::uint64_t now) {
    for (const auto& a : list) {
        // An attempt whose URL has not been stored yet is passed over like an expired one, so the
        // caller never gets an empty URL.
        if (a.attempt_id == attempt_id && !pending_auth_expired(a, now) && !a.authorize_url.empty())
            return a.authorize_url;
    }
    return make_err(DesktopAuthCommandError::make("missing_pending_auth",
                                                  "Website sign-in expired. Start again."));
}

Result<std::unique_lock<std::mutex>, DesktopAuthCommandError> PendingAuth::lock() {
    try {
        // Waits for the mutex. The returned lock owns it, so the caller must keep that object
        // alive for as long as it uses the list.
        return std::unique_lock<std::mutex>(mu_);
    } catch (const std::system_error&) {
        return make_err(
            DesktopAuthCommandError::make("auth_busy", "Website sign-in is unavailable."));
    }
}

}  // namespace quendle::desktop_auth
