#pragma once
// The client side of the control channel: one request line out, one response
// line back.

#include <chrono>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "sim/control.h"

namespace quendle::sim {

// Long enough for the application's own invoke timeout to be reported first.
inline constexpr std::chrono::milliseconds kClientTimeout =
    kInvokeTimeout + std::chrono::seconds(10);

// Sends `request` to the socket at `path` and returns the parsed response.
// Errors are messages (no socket, connection lost, no answer in time).
Result<Json, std::string> send_request(const std::string& path, const Json& request,
                                       std::chrono::milliseconds timeout = kClientTimeout);

// A connection that stays open for several requests.
class Connection {
  public:
    static Result<Connection, std::string> open(const std::string& path);
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    ~Connection();

    // Sends one line as is (a line feed is added) and reads one response line,
    // both within `timeout`. A peer that closes while the line is still being
    // sent may have answered first: that answer is returned.
    Result<Json, std::string> exchange(const std::string& line,
                                       std::chrono::milliseconds timeout = kClientTimeout);

  private:
    explicit Connection(int fd) : fd_(fd) {}
    int fd_;
    std::string pending_;  // bytes read past the last response line
};

}  // namespace quendle::sim
