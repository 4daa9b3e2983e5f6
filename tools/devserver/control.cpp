/*
 * Listens on a Unix stream socket, passes each JSON request to a handler and sends its answer back
 * as one line. ControlSocket::start checks the path, replaces a dead socket and binds, then gives
 * the listening descriptor to the constructor. The thread started there accepts and serves
 * connections one after another, so the handler runs on that thread, one call at a time.
 */
#include "devserver/control.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/unique_fd.h"

namespace quendle::devserver {
namespace {

constexpr int kReadTimeoutSeconds = 10;

Result<sockaddr_un, std::string> address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero needs a byte too: with Linux's 108 bytes a path may have at most 107.
    if (path.size() >= sizeof address.sun_path)
        return make_err("the socket path is too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// True when a development service answers at `path`.
bool live(const sockaddr_un& address) {
    // Connecting is proof enough, so nothing is sent. A socket file left by a process that has
    // ended refuses the connection.
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe.valid() &&
           ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

Json control_error(const std::string& code, const std::string& message) {
    return Json{{"error", {{"code", code}, {"message", message}}}};
}

Result<std::unique_ptr<ControlSocket>, std::string> ControlSocket::start(const std::string& path,
                                                                         ControlHandler handler) {
    auto address = address_of(path);
    if (!address) return make_err(address.error());
    struct stat st {};
    // lstat does not follow a symbolic link, so a link is refused as something other than a
    // socket. Nothing but a dead socket is ever unlinked.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return make_err(path + " is not a socket");
        if (live(address.value())) return make_err("a development service is already running");
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_err(std::string("socket: ") + std::strerror(errno));
    // Created 0600 from the start: a chmod after bind would leave a moment
    // in which another user could connect.
    const mode_t previous = ::umask(0177);
    // The mask of 0177 leaves just the owner's read and write bits. It holds for the whole
    // process, so it is put back right after bind, even if that failed.
    const int bound =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address.value()), sizeof address.value());
    ::umask(previous);
    if (bound != 0 || ::listen(fd, 16) != 0) {
        // Copied before the close, which may change errno.
        const std::string why = std::strerror(errno);
        ::close(fd);
        return make_err("cannot listen on " + path + ": " + why);
    }
    return std::unique_ptr<ControlSocket>(new ControlSocket(fd, std::move(handler)));
}

ControlSocket::ControlSocket(int fd, ControlHandler handler)
    : fd_(fd), handler_(std::move(handler)) {
    // Started in the body, once fd_ and handler_ are set, because the thread uses both.
    thread_ = std::thread([this] {
        for (;;) {
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // shut down
            }
            serve(connection);
            ::close(connection);
        }
    });
}

ControlSocket::~ControlSocket() {
    // Ends the blocking accept.
    ::shutdown(fd_, SHUT_RDWR);
    // Joined before the close, so the thread cannot call accept on a descriptor number that has
    // been closed or reused.
    thread_.join();
    ::close(fd_);
}

void ControlSocket::serve(int connection) const {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::geteuid())
        return;
    // One request at a time: a client that never finishes its line must not
    // keep the verbs of everyone else waiting for long.
    timeval timeout{kReadTimeoutSeconds, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string line;
    char buffer[4096];
    // A request may arrive in pieces, which are gathered until a newline. If the stream ends,
    // fails or times out before that, the connection is dropped without an answer.
    for (;;) {
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        line.append(buffer, static_cast<std::size_t>(n));
        if (line.find('\n') != std::string::npos) break;
        if (line.size() > kMaxRequestBytes) {
            send_all(connection,
                     dump_json(control_error("usage", "the request is too long")) + "\n");
            return;
        }
    }
    // Anything after the first newline is ignored.
    line.resize(line.find('\n'));
    auto request = parse_json(line);
    const Json reply = request && request.value().is_object()
                           ? handler_(request.value())
                           : control_error("usage", "the request is not a JSON object");
    // A client that hung up without reading loses only its answer.
    send_all(connection, dump_json(reply) + "\n");
}

}  // namespace quendle::devserver
