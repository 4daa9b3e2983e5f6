/*
 * Moves the website session between the encrypted store and its callers, checking the record's
 * rules after a read and before a write. A token reply becomes a record in
 * session_from_token_response and reaches the store through write_session. read_session,
 * write_session and delete_session take no lock; the two _if_current functions hold the session
 * mutex across their read, comparison and change, so other code that changes the record must hold
 * session_mutation_lock too. That mutex is not recursive: a caller that holds it must not call
 * those two or terminal_or_newer_session.
 */
#include "desktop_auth/session.h"

#include <limits>
#include <system_error>

#include "common/debug_log.h"
#include "common/encoding.h"
#include "common/unicode.h"
#include "desktop_auth/client_state.h"
#include "desktop_auth/profile.h"
#include "session_store/website.h"

namespace quendle::desktop_auth {
namespace {

// One text serves every broken record rule, so it does not tell which field failed; bad tokens get
// their own text from validate_token.
Error invalid_session() {
    return Error::make("invalid_session", "The stored desktop session is invalid.");
}

// now + seconds x 1000, with the product saturating and an overflowing sum refused.
std::optional<std::uint64_t> expiry_after(std::uint64_t now, std::uint64_t seconds) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // Dividing the limit first finds an overflow without causing one: 3,600 seconds give 3,600,000
    // ms, while a count above max / 1000 becomes max, which the next test refuses for any now
    // above zero.
    const std::uint64_t ms = seconds > max / 1000 ? max : seconds * 1000;
    if (ms > max - now) return std::nullopt;
    return now + ms;
}

}  // namespace

Error storage_error(const std::string& store_error) {
    debug_log("desktop session store: " + store_error);
    return Error::make("storage_unavailable", "The encrypted local session could not be accessed.");
}

// An empty optional is a success that means nothing is stored, so callers must test both the
// result and the optional inside it.
Result<std::optional<StoredDesktopSessionV2>, Error> read_session(std::string_view server_id) {
    auto profile = website_profile(server_id);
    // The profile itself is not used; the lookup is there so that a server id without a website
    // profile fails before the store is touched.
    if (!profile) return make_err(std::move(profile).error());
    auto dir = session_directory();
    if (!dir) return make_err(std::move(dir).error());
    auto read = session_store::read_website(dir.value(), server_id, state().debug_build());
    if (!read) return make_err(storage_error(read.error()));
    if (!read.value()) return std::optional<StoredDesktopSessionV2>();
    // Checked against the id that was asked for, so a record naming another server is an error
    // rather than a result.
    if (auto valid = validate_session(*read.value(), server_id); !valid)
        return make_err(std::move(valid).error());
    return std::move(read.value());
}

Result<void, Error> write_session(const StoredDesktopSessionV2& session) {
    // The record is compared with its own server_id, so that part passes by itself; the caller
    // must have set the right id, since it also chooses where the record is written.
    if (auto valid = validate_session(session, session.server_id); !valid) return valid;
    auto dir = session_directory();
    if (!dir) return make_err(std::move(dir).error());
    auto written = session_store::write_website(dir.value(), session.server_id,
                                                state().debug_build(), session);
    if (!written) return make_err(storage_error(written.error()));
    return {};
}

// Deletes without reading first, so a record that read_session would refuse can still be removed.
Result<void, Error> delete_session(std::string_view server_id) {
    auto profile = website_profile(server_id);
    if (!profile) return make_err(std::move(profile).error());
    auto dir = session_directory();
    if (!dir) return make_err(std::move(dir).error());
    auto deleted = session_store::delete_website(dir.value(), server_id, state().debug_build());
    if (!deleted) return make_err(storage_error(deleted.error()));
    return {};
}

// Expiry is not looked at: a record whose tokens have run out still counts as a session.
bool has_session(std::string_view server_id) {
    auto read = read_session(server_id);
    return read && read.value().has_value();
}

// The expiry times, session_id and server_device_id are not tested, so a record without those two
// ids, which read_stored_session fills with empty text, still passes.
Result<void, Error> validate_session(const StoredDesktopSessionV2& s, std::string_view server_id) {
    if (s.version != 2 || s.server_id != server_id ||
        s.auth_mode != DesktopAuthMode::website_pkce || s.account_id.empty() ||
        s.local_scope_id.empty() || s.device_id.empty()) {
        return make_err(invalid_session());
    }
    if (auto valid = validate_token(s.access_token, "access token"); !valid) return valid;
    return validate_token(s.refresh_token, "refresh token");
}

Result<void, Error> validate_token(std::string_view token, std::string_view label) {
    // The limits count bytes, not characters: 15 is refused, 16 and 8192 pass, 8193 is refused.
    if (token.size() < 16 || token.size() > 8192 || contains_unicode_whitespace(token)) {
        return make_err(
            Error::make("invalid_session", "The stored " + std::string(label) + " is invalid."));
    }
    return {};
}

Result<StoredDesktopSessionV2, Error> session_from_token_response(
    std::string_view server_id, std::string device_id, std::string session_id,
    const DesktopTokenResponse& response) {
    if (auto valid = validate_token(response.access_token, "access token"); !valid)
        return make_err(valid.error());
    if (auto valid = validate_token(response.refresh_token, "refresh token"); !valid) {
        return make_err(valid.error());
    }
    auto server_device_id = parse_uuid(response.device_id);
    if (!server_device_id) {
        return make_err(Error::make("invalid_response", "The desktop device id is invalid."));
    }
    // Zero here was sent by the service: when the reply leaves the refresh lifetime out,
    // read_token_response keeps the 30-day default.
    if (response.expires_in_seconds == 0 || response.refresh_expires_in_seconds == 0) {
        return make_err(Error::make("invalid_response", "The desktop token expiry is invalid."));
    }
    // One clock reading serves both expiries, so they count from the same instant.
    const std::uint64_t now = now_ms();
    auto access_expiry = expiry_after(now, response.expires_in_seconds);
    if (!access_expiry)
        return make_err(Error::make("invalid_response", "The access expiry is invalid."));
    auto refresh_expiry = expiry_after(now, response.refresh_expires_in_seconds);
    if (!refresh_expiry)
        return make_err(Error::make("invalid_response", "The refresh expiry is invalid."));

    // version and auth_mode keep their defaults, which are the values validate_session demands.
    StoredDesktopSessionV2 s;
    s.server_id = std::string(server_id);
    s.access_token = response.access_token;
    s.refresh_token = response.refresh_token;
    s.access_expires_at_ms = *access_expiry;
    s.refresh_expires_at_ms = *refresh_expiry;
    s.account_id = response.account.id;
    s.local_scope_id = response.account.local_scope_id;
    // Two device ids are kept apart: this one comes from the caller, server_device_id from the
    // reply.
    s.device_id = std::move(device_id);
    s.session_id = std::move(session_id);
    s.server_device_id = std::move(*server_device_id);
    return s;
}

// Waits while another thread holds the mutex; only a system error from locking becomes auth_busy.
// The returned lock must live as long as the change it guards.
Result<std::unique_lock<std::mutex>, Error> session_mutation_lock() {
    try {
        return std::unique_lock<std::mutex>(state().session_mutation());
    } catch (const std::system_error&) {
        return make_err(Error::make("auth_busy", "The desktop session is unavailable."));
    }
}

Result<bool, Error> delete_session_if_current(std::string_view server_id,
                                              std::string_view expected) {
    auto lock = session_mutation_lock();
    if (!lock) return make_err(std::move(lock).error());
    auto stored = read_session(server_id);
    if (!stored) return make_err(std::move(stored).error());
    // False covers both an empty store and a different refresh token; true means that this call
    // removed the record.
    if (!stored.value() || stored.value()->refresh_token != expected) return false;
    if (auto deleted = delete_session(server_id); !deleted)
        return make_err(std::move(deleted).error());
    return true;
}

Result<StoredDesktopSessionV2, Error> replace_session_if_current(
    std::string_view server_id, std::string_view expected, const StoredDesktopSessionV2& next) {
    auto lock = session_mutation_lock();
    if (!lock) return make_err(std::move(lock).error());
    auto stored = read_session(server_id);
    if (!stored) return make_err(std::move(stored).error());
    if (!stored.value()) return make_err(Error::make("invalid_token", kSessionMissing));
    // If the caller started from token A and the store now holds B, B's record comes back and next
    // is dropped.
    if (stored.value()->refresh_token != expected) return std::move(*stored.value());
    // The record is stored under next.server_id, so that must equal server_id.
    if (auto written = write_session(next); !written) return make_err(std::move(written).error());
    return next;
}

Result<StoredDesktopSessionV2, Error> terminal_or_newer_session(std::string_view server_id,
                                                                std::string_view expected,
                                                                Error error) {
    auto deleted = delete_session_if_current(server_id, expected);
    // A failed delete is not reported by itself; the caller's error is returned as it is after a
    // successful one.
    if (!deleted || deleted.value()) return make_err(std::move(error));
    // The mutex is free again by now, so this is a fresh read and may find no record at all.
    auto newer = read_session(server_id);
    if (newer && newer.value()) return std::move(*newer.value());
    return make_err(std::move(error));
}

}  // namespace quendle::desktop_auth
