#pragma once
// The error value of every sign-in, session, account and authorized-request
// operation, and the error object the pages receive from those commands.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace quendle::desktop_auth {

class DesktopAuthCommandError {
  public:
    // An error the client makes itself: code and message only.
    static DesktopAuthCommandError make(std::string code, std::string message);
    // An error built from a service answer that was not 2xx.
    static DesktopAuthCommandError http(std::string code, std::string message, std::uint16_t status,
                                        std::optional<std::uint64_t> retry_after_seconds);
    static DesktopAuthCommandError forbidden(std::string message);
    // "internal_error" "The native authentication operation could not be completed."
    static DesktopAuthCommandError internal();

    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }
    std::optional<std::uint16_t> status() const { return status_; }
    std::optional<std::uint64_t> retry_after_seconds() const { return retry_after_seconds_; }

    // {"code", "message", "retryAfterSeconds", "status"}: always all four, in
    // sorted order (the pages receive it as a JSON value); absent values are null.
    Json to_json() const;
    // "code: message", the form the transcription side logs and wraps.
    std::string to_string() const;

    bool operator==(const DesktopAuthCommandError&) const = default;

  private:
    DesktopAuthCommandError(std::string code, std::string message,
                            std::optional<std::uint16_t> status,
                            std::optional<std::uint64_t> retry_after_seconds);

    std::string code_;
    std::string message_;
    std::optional<std::uint16_t> status_;
    std::optional<std::uint64_t> retry_after_seconds_;
};

// The messages several modules share.
inline constexpr char kSessionMissing[] = "The desktop session is missing.";
inline constexpr char kInvalidResponse[] = "The desktop service returned an invalid response.";

}  // namespace quendle::desktop_auth
