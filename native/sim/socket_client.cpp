/*
 * Sends JSON requests over a Unix stream socket and reads one parsed response line for each. A
 * Connection owns its descriptor from open() to destruction and can carry several exchanges, one
 * after another. Bytes that arrive beyond a response line wait in pending_ for the next exchange.
 * send_request() opens a connection for a single exchange and lets it close on return.
 */
#include "sim/socket_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quendle::sim {

Result<Connection, std::string> Connection::open(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The strict bound leaves room for the terminating zero that is copied along: with Linux's
    // 108-byte sun_path, 107 bytes is the longest path accepted.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return make_err("unusable socket path: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_err(std::string("cannot create a socket: ") + std::strerror(errno));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // The text is built before close(), which may overwrite errno.
        std::string err = "cannot connect to " + path + ": " + std::strerror(errno);
        close(fd);
        return make_err(err);
    }
    return Connection(fd);
}

Connection::Connection(Connection&& other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)) {
    // The source gives up the descriptor, so its destructor skips the close and the number is not
    // closed twice.
    other.fd_ = -1;
}

Connection::~Connection() {
    if (fd_ >= 0) close(fd_);
}

namespace {

constexpr char kClosed[] = "the application closed the connection without an answer";

// Waits until `fd` is ready for `events` or the deadline passes.
Result<void, std::string> wait_ready(int fd, short events,
                                     std::chrono::steady_clock::time_point deadline) {
    // The time left is computed anew on each pass, so an interrupted poll() does not extend the
    // deadline. A poll() that returns 0 loops once more and ends at the check below; less than a
    // full millisecond left counts as expired.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return make_err(std::string("the application did not answer in time"));
        pollfd p{fd, events, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0)
            return make_err(std::string("waiting for the answer failed: ") + std::strerror(errno));
        // An error or hang-up on the descriptor also counts as ready; the caller's next send() or
        // recv() then reports the cause.
        if (ready > 0) return {};
    }
}

}  // namespace

Result<Json, std::string> Connection::exchange(const std::string& line,
                                               std::chrono::milliseconds timeout) {
    // One deadline covers sending and receiving together, so a slow send leaves less time for the
    // answer.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string out = line + "\n";
    for (std::size_t sent = 0; sent < out.size();) {
        // MSG_DONTWAIT keeps a full buffer from blocking past the deadline, and MSG_NOSIGNAL turns
        // a closed peer into EPIPE instead of a signal that would end the process.
        ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A peer that refuses us may close before the request is even sent;
        // the answer it gave first (if any) is still there to read.
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) break;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (auto ready = wait_ready(fd_, POLLOUT, deadline); !ready)
                return make_err(std::move(ready).error());
            continue;
        }
        return make_err(std::string("sending the request failed: ") + std::strerror(errno));
    }
    std::size_t end;
    // Buffered bytes are searched first, so a line already in pending_ is returned without
    // touching the socket.
    while ((end = pending_.find('\n')) == std::string::npos) {
        if (auto ready = wait_ready(fd_, POLLIN, deadline); !ready)
            return make_err(std::move(ready).error());
        char chunk[4096];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return make_err(std::string(kClosed));
        if (n < 0)
            return make_err(std::string("waiting for the answer failed: ") + std::strerror(errno));
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
    std::string response = pending_.substr(0, end);
    // The line feed goes too: with "{}\n[1" buffered, end is 2, the response is "{}" and "[1"
    // stays for the next call.
    pending_.erase(0, end + 1);
    auto parsed = parse_json_strict(response);
    if (!parsed) return make_err("the application's answer is not JSON: " + parsed.error());
    return std::move(parsed).value();
}

Result<Json, std::string> send_request(const std::string& path, const Json& request,
                                       std::chrono::milliseconds timeout) {
    auto connection = Connection::open(path);
    if (!connection) return make_err(connection.error());
    return connection.value().exchange(dump_json(request), timeout);
}

}  // namespace quendle::sim
