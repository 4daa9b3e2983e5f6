#include "shell/local_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "common/paths.h"
#include "common/threads.h"

namespace quendle::shell {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kIoTimeoutSeconds = 5;

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

void set_io_timeouts(int fd) {
    timeval tv{kIoTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Both ends refuse a peer of another user: the socket's directory is private,
// but the check costs nothing and does not rely on that.
bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One line, without its newline; nullopt on a timeout, a close before the
// newline, or a line longer than the limit.
std::optional<std::string> read_line(int fd) {
    std::string line;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        line.append(buf, static_cast<std::size_t>(n));
        if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
        if (line.size() > kMaxMessage) return std::nullopt;
    }
}

enum class HandOver { sent, no_listener, failed };

HandOver hand_over(const std::string& socket_path, const std::vector<std::string>& args,
                   const std::string& cwd, std::string& error) {
    sockaddr_un addr;
    if (!fill_address(socket_path, addr)) {
        error = "the instance socket path is too long: " + socket_path;
        return HandOver::failed;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno_text("cannot create a socket");
        return HandOver::failed;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return HandOver::no_listener;  // the running instance has not opened its socket yet
    }
    set_io_timeouts(fd);
    HandOver result = HandOver::failed;
    if (!peer_is_us(fd)) {
        error = "the instance socket belongs to another user";
    } else if (!write_all(fd, dump_json(Json{{"args", args}, {"cwd", cwd}}) + "\n")) {
        error = "cannot send the arguments to the running instance";
    } else if (auto reply = read_line(fd); !reply || *reply != "ok") {
        error = "the running instance did not accept the arguments";
    } else {
        result = HandOver::sent;
    }
    ::close(fd);
    return result;
}

Result<int, std::string> listen_at(const std::string& socket_path) {
    sockaddr_un addr;
    if (!fill_address(socket_path, addr))
        return make_err("the instance socket path is too long: " + socket_path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_err(errno_text("cannot create a socket"));
    // We hold the lock, so a socket file left here belongs to an instance that
    // is gone.
    ::unlink(socket_path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        auto error = errno_text("cannot listen on " + socket_path);
        ::close(fd);
        return make_err(error);
    }
    return fd;
}

// The lock file, opened and tried without waiting: `fd` stays open either way
// (-1 on an error). An owner that releases removes its lock file, so a lock
// taken on a file that is no longer at the path is worth nothing: the path is
// opened again, and every holder holds the file that the path names.
struct LockAttempt {
    int fd = -1;
    bool taken = false;
};

Result<LockAttempt, std::string> try_lock(const std::string& lock_path) {
    for (;;) {
        int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return make_err(errno_text("cannot open " + lock_path));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return LockAttempt{fd, false};
            auto error = errno_text("cannot lock " + lock_path);
            ::close(fd);
            return make_err(error);
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(lock_path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return LockAttempt{fd, true};
        ::close(fd);
    }
}

}  // namespace

Result<std::string, std::string> LocalInstance::default_directory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        if (ensure_private_directory(runtime)) return std::string(runtime);
    }
    std::string fallback = "/tmp/quendle-" + std::to_string(::getuid());
    auto checked = ensure_private_directory(fallback);
    if (!checked) return make_err(checked.error());
    return fallback;
}

Result<std::unique_ptr<LocalInstance>, std::string> LocalInstance::own(
    int lock_fd, const std::string& lock_path, const std::string& socket_path, Handler handler) {
    auto listening = listen_at(socket_path);
    int wake_fd = listening ? ::eventfd(0, EFD_CLOEXEC) : -1;
    if (!listening || wake_fd < 0) {
        auto error = listening ? errno_text("cannot create an eventfd") : listening.error();
        if (listening) {
            ::close(listening.value());
            ::unlink(socket_path.c_str());
        }
        ::unlink(lock_path.c_str());
        ::close(lock_fd);
        return make_err(error);
    }
    return std::unique_ptr<LocalInstance>(new LocalInstance(
        lock_fd, listening.value(), wake_fd, lock_path, socket_path, std::move(handler)));
}

Result<std::unique_ptr<LocalInstance>, std::string> LocalInstance::try_acquire(
    const std::string& directory, const std::string& app_id, Handler handler) {
    const std::string lock_path = directory + "/" + app_id + ".lock";
    auto attempt = try_lock(lock_path);
    if (!attempt) return make_err(attempt.error());
    if (!attempt.value().taken) {
        ::close(attempt.value().fd);
        return std::unique_ptr<LocalInstance>();
    }
    return own(attempt.value().fd, lock_path, directory + "/" + app_id + ".socket",
               std::move(handler));
}

Result<LocalInstance::Outcome, std::string> LocalInstance::acquire_or_hand_over(
    const std::string& directory, const std::string& app_id, const std::vector<std::string>& args,
    const std::string& cwd, Handler handler, std::chrono::milliseconds wait) {
    const std::string lock_path = directory + "/" + app_id + ".lock";
    const std::string socket_path = directory + "/" + app_id + ".socket";
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // The lock is tried again on every round: an instance that ends while
        // we wait for its socket leaves the place to us.
        auto attempt = try_lock(lock_path);
        if (!attempt) return make_err(attempt.error());
        if (attempt.value().taken) {
            auto owner = own(attempt.value().fd, lock_path, socket_path, std::move(handler));
            if (!owner) return make_err(owner.error());
            return Outcome{std::move(owner).value()};
        }
        ::close(attempt.value().fd);
        std::string error;
        switch (hand_over(socket_path, args, cwd, error)) {
            case HandOver::sent:
                return Outcome{};
            case HandOver::failed:
                return make_err(error);
            case HandOver::no_listener:
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return make_err(std::string("the running instance does not answer on ") + socket_path);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

LocalInstance::LocalInstance(int lock_fd, int listen_fd, int wake_fd, std::string lock_path,
                             std::string socket_path, Handler handler)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_fd_(wake_fd),
      lock_path_(std::move(lock_path)),
      socket_path_(std::move(socket_path)),
      handler_(std::move(handler)) {
    thread_ = std::thread([this] {
        set_current_thread_name("quendle-instance");
        serve();
    });
}

LocalInstance::~LocalInstance() {
    release();
}

void LocalInstance::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        set_io_timeouts(fd);
        if (peer_is_us(fd)) {
            auto line = read_line(fd);
            auto message = line ? parse_json_strict(*line) : make_err(std::string("no message"));
            std::vector<std::string> args;
            std::string cwd;
            bool valid = message && message.value().is_object();
            if (valid) {
                const Json& m = message.value();
                valid = m.contains("args") && m["args"].is_array() && m.contains("cwd") &&
                        m["cwd"].is_string();
                for (const auto& a : valid ? m["args"] : Json::array()) {
                    if (!a.is_string()) valid = false;
                    if (valid) args.push_back(a.get<std::string>());
                }
                if (valid) cwd = m["cwd"].get<std::string>();
            }
            if (valid) {
                handler_(std::move(args), std::move(cwd));
                write_all(fd, "ok\n");
            }
        }
        ::close(fd);
    }
}

void LocalInstance::release() {
    if (released_.exchange(true)) return;
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::close(wake_fd_);
    // The socket goes before the lock: whoever takes the lock next binds a
    // fresh socket and nobody connects to ours meanwhile. The lock file goes
    // while it is still held: one who opened it before and locks it after us
    // finds it gone from the path and opens the path again.
    ::unlink(socket_path_.c_str());
    ::unlink(lock_path_.c_str());
    ::close(lock_fd_);
}

}  // namespace quendle::shell
