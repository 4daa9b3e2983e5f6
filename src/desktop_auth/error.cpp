/*
 * Builds the error value and renders it for its two audiences, pages and logs. The constructor is
 * private, so new errors come from the named factories, and the fixed ones go through make. Only
 * http fills in a status and possibly a retry delay.
 */
#include "desktop_auth/error.h"

#include <utility>

namespace quendle::desktop_auth {

DesktopAuthCommandError::DesktopAuthCommandError(std::string code, std::string message,
                                                 std::optional<std::uint16_t> status,
                                                 std::optional<std::uint64_t> retry_after_seconds)
    : code_(std::move(code)),
      message_(std::move(message)),
      status_(status),
      retry_after_seconds_(retry_after_seconds) {}

// Both optionals stay empty, which marks an error that carries no HTTP status.
DesktopAuthCommandError DesktopAuthCommandError::make(std::string code, std::string message) {
    return {std::move(code), std::move(message), std::nullopt, std::nullopt};
}

DesktopAuthCommandError DesktopAuthCommandError::http(
    std::string code, std::string message, std::uint16_t status,
    std::optional<std::uint64_t> retry_after_seconds) {
    return {std::move(code), std::move(message), status, retry_after_seconds};
}

DesktopAuthCommandError DesktopAuthCommandError::forbidden(std::string message) {
    return make("forbidden", std::move(message));
}

DesktopAuthCommandError DesktopAuthCommandError::internal() {
    return make("internal_error", "The native authentication operation could not be completed.");
}

Json DesktopAuthCommandError::to_json() const {
    Json out = Json::object();
    out["code"] = code_;
    out["message"] = message_;
    // Both arms are spelled as Json because the conditional operator needs a common type; zero
    // seconds stays 0 and does not become null.
    out["retryAfterSeconds"] = retry_after_seconds_ ? Json(*retry_after_seconds_) : Json(nullptr);
    out["status"] = status_ ? Json(*status_) : Json(nullptr);
    return out;
}

// Leaves out status and retry delay, so an HTTP error reads the same as a local one with equal
// code and message.
std::string DesktopAuthCommandError::to_string() const {
    return code_ + ": " + message_;
}

}  // namespace quendle::desktop_auth
