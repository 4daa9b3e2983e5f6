/*
 * Serves the control channel on a Unix socket, with one thread that accepts and one thread per
 * connection. start() prepares the path, binds and listens, and the constructor launches the
 * accept loop. That loop checks each peer and hands it to serve(), which cuts the byte stream into
 * lines and passes them to handle_request(). Finished connections stay in connections_ until a
 * later accept or stop() joins their thread and closes their descriptor. stop() wakes the accept
 * loop through an event descriptor. The functions at the end set the channel up from environment
 * variables.
 */
#include "sim/socket_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/paths.h"
#include "common/threads.h"
#include "sim/platform.h"
#include "sim/protocol.h"

namespace quendle::sim {
namespace {

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The kernel supplies the peer's credentials, so the client cannot choose them. A failed or short
// lookup counts as a mismatch.
bool peer_is(int fd, uid_t uid) {
    ucred cred{};
    socklen_t size = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred &&
           cred.uid == uid;
}

// send() may take only part of the data, so the loop goes on from the first unsent byte. It blocks
// while the peer's buffer is full, and returns false once the connection is broken.
bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool send_line(int fd, const Json& response) {
    return send_all(fd, dump_json(response) + "\n");
}

// A stale socket of ours from an earlier run is replaced; anything else at
// the path is left alone and the start refused.
Result<void, std::string> clear_socket_path(const std::string& path) {
    struct stat st {};
    // lstat() looks at the entry itself: a symbolic link at the path fails the socket test below,
    // even if it points to a socket.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return make_err(errno_text("cannot inspect " + path));
    }
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
        return make_err(path + " exists and is not a socket of ours");
    }
    if (unlink(path.c_str()) != 0)
        return make_err(errno_text("cannot remove the stale socket " + path));
    return {};
}

}  // namespace

Result<std::unique_ptr<SocketServer>, std::string> SocketServer::start(const std::string& path,
                                                                       Control control,
                                                                       ServerOptions options) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return make_err("unusable socket path: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare name such as "sim.sock" has an empty parent, so the current directory is the one
    // checked.
    const std::string dir = parent.empty() ? std::string(".") : parent.string();
    if (auto ready = ensure_private_directory(dir); !ready) return make_err(ready.error());
    // This must come before bind(), which fails when anything already exists at the path.
    if (auto cleared = clear_socket_path(path); !cleared) return make_err(cleared.error());

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_err(errno_text("cannot create a socket"));
    // The mode is set between bind and listen: until listen nobody can
    // connect, so there is no moment at which a wider mode is usable.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        auto err = errno_text("cannot bind " + path);
        close(fd);
        return make_err(err);
    }
    if (chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
        auto err = errno_text("cannot listen on " + path);
        close(fd);
        // bind() has created the socket file by now, so each later failure removes it as well as
        // closing the descriptor.
        unlink(path.c_str());
        return make_err(err);
    }
    int wake = eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        auto err = errno_text("cannot create an event descriptor");
        close(fd);
        unlink(path.c_str());
        return make_err(err);
    }
    return std::unique_ptr<SocketServer>(new SocketServer(fd, wake, control, options));
}

SocketServer::SocketServer(int listen_fd, int wake_fd, Control control, ServerOptions options)
    : listen_fd_(listen_fd), wake_fd_(wake_fd), control_(control), options_(options) {
    // The thread starts in the constructor's body, when every member it uses is already
    // initialized.
    accept_thread_ = std::thread([this] {
        set_current_thread_name("sim-socket");
        accept_loop();
    });
}

SocketServer::~SocketServer() {
    stop();
}

void SocketServer::stop() {
    // Only the first call does the work. The destructor may therefore follow an explicit stop()
    // without closing the descriptors twice.
    if (stopped_.exchange(true)) return;
    std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    // The accept thread is joined before the list is taken, so no connection can be added after
    // the swap.
    if (accept_thread_.joinable()) accept_thread_.join();
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(mu_);
        connections.swap(connections_);
    }
    // Every socket is shut down before the first join, which wakes threads waiting in poll() and
    // lets them all wind down together. A thread inside handle_request() ends only after that call
    // returns.
    for (auto& c : connections) shutdown(c->fd, SHUT_RDWR);
    for (auto& c : connections) {
        if (c->thread.joinable()) c->thread.join();
        close(c->fd);
    }
    close(listen_fd_);
    close(wake_fd_);
}

// Runs on the accept thread for each accepted peer. The join is brief, because a connection thread
// sets finished as its last step.
void SocketServer::reap_finished() {
    std::lock_guard lock(mu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (!(*it)->finished) {
            ++it;
            continue;
        }
        (*it)->thread.join();
        close((*it)->fd);
        it = connections_.erase(it);
    }
}

void SocketServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake descriptor is checked first, so stop() wins over a client that is waiting to be
        // accepted. Nothing reads it, so it stays readable once written.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!peer_is(fd, options_.peer_uid)) {
            close(fd);
            continue;
        }
        reap_finished();
        // Only this thread raises serving_, so the count cannot grow between this check and the
        // increment below. With 64 being served, the 65th client is refused.
        if (serving_ >= kMaxConnections) {
            // A fresh socket's buffer takes one short line; never wait on it here.
            const std::string refusal =
                dump_json(
                    fault("refused", "too many connections: the control socket serves at most " +
                                         std::to_string(kMaxConnections) + " at once")) +
                "\n";
            (void)::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        // The list holds pointers, so this reference stays valid for the thread while other
        // entries come and go.
        Connection& c = *connection;
        std::lock_guard lock(mu_);
        connections_.push_back(std::move(connection));
        // Counted before the thread starts; otherwise a very short connection could decrement
        // first and wrap the unsigned count.
        ++serving_;
        c.thread = std::thread([this, &c] {
            set_current_thread_name("sim-connection");
            serve(c);
            // The client learns at once that nothing more comes; the descriptor
            // itself is closed when the thread is reaped, so its number cannot be
            // reused while stop() may still shut it down.
            shutdown(c.fd, SHUT_RDWR);
            // The count drops before finished is set: once finished is true, reap_finished() may
            // join the thread and destroy the Connection.
            --serving_;
            c.finished = true;
        });
    }
}

void SocketServer::serve(Connection& connection) {
    const auto too_long = [&] {
        (void)send_line(connection.fd, fault("bad_request", "the request line is too long"));
    };
    // poll() takes an int, and a larger count could turn negative in the cast, which would mean
    // waiting forever. The wait starts afresh whenever bytes arrive, even for part of a line.
    const int idle_ms =
        static_cast<int>(std::min<std::int64_t>(options_.idle_timeout.count(), INT_MAX));
    std::string buffer;
    char chunk[4096];
    for (;;) {
        pollfd p{connection.fd, POLLIN, 0};
        const int ready = poll(&p, 1, idle_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;  // idle for too long, or the descriptor failed
        ssize_t n = recv(connection.fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        // One read may hold several requests, answered in order: "a\nb\nc" handles a and b and
        // keeps c until its line feed arrives.
        while ((end = buffer.find('\n')) != std::string::npos) {
            if (end > kMaxRequestLine) return too_long();
            // This view points into buffer, so the line may be erased only after handle_request()
            // has returned.
            std::string_view line(buffer.data(), end);
            // Lines that end in CR LF are accepted too.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const auto send = [&](const Json& response) {
                return send_line(connection.fd, response);
            };
            if (!handle_request(control_, line, send, options_.invoke_timeout)) return;
            buffer.erase(0, end + 1);
        }
        // Catches a line whose end has not arrived yet. At most one chunk is read beyond the limit
        // before this stops it.
        if (buffer.size() > kMaxRequestLine) return too_long();
    }
}

void choose_opener_mode(const char* socket_path) {
    platform().set_opener_mode(socket_path && *socket_path ? OpenerMode::simulated
                                                           : OpenerMode::browser_for_web);
}

void attach_simulator(shell::App& app, GateReader gate) {
    // The application is bound first, since requests can arrive as soon as the socket listens.
    platform().bind_main(&app);
    start_socket_from_environment(app, std::move(gate));
}

std::chrono::milliseconds page_timeout_from(const char* value) {
    if (!QUENDLE_DEBUG_BUILD || !value) return kPageScriptTimeout;
    // At most five digits reach std::stoi, so it can neither overflow nor meet a sign. "5000"
    // gives 5000 ms, while "0" and "45000" fall back to the default.
    const std::string_view text(value);
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos)
        return kPageScriptTimeout;
    const std::chrono::milliseconds limit{std::stoi(std::string(text))};
    return limit.count() >= 1 && limit <= kPageScriptTimeout ? limit : kPageScriptTimeout;
}

void start_socket_from_environment(shell::App& app, GateReader gate) {
    const char* path = std::getenv(kSocketVariable);
    if (!path || !*path) return;
    auto server =
        SocketServer::start(path, Control(app, &platform(), std::move(gate),
                                          page_timeout_from(std::getenv(kPageTimeoutVariable))));
    if (!server) {
        std::fprintf(stderr, "quendle: simulator socket not started: %s\n", server.error().c_str());
        return;
    }
    // Only the socket reads the event log, so only with it is the log kept.
    app.keep_event_log();
    // The channel serves for the life of the process, which leaves through
    // _exit: the server is never destroyed.
    (void)server.value().release();
}

}  // namespace quendle::sim
