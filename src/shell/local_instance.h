#pragma once
// Single-instance ownership of one user: a lock file held with flock marks the
// running instance, whether or not it found a D-Bus session bus, and a Unix
// socket beside it carries a later launch's arguments to it when that launch
// cannot reach it through the bus. Both live in a private per-user directory;
// each side checks that the other runs as the same user.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"

namespace quendle::shell {

class LocalInstance {
  public:
    // Runs on the instance's listening thread for every accepted hand-over.
    using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

    // $XDG_RUNTIME_DIR when it is a private directory of ours, else
    // /tmp/quendle-<uid> (created 0700 and checked).
    static Result<std::string, std::string> default_directory();

    // Becomes the running instance (the lock is ours and the socket listens),
    // or hands `args` and `cwd` to the instance that already runs. A running
    // instance that is still starting gets `wait` to open its socket.
    struct Outcome {
        std::unique_ptr<LocalInstance> owner;  // set when we are the running instance
    };
    static Result<Outcome, std::string> acquire_or_hand_over(
        const std::string& directory, const std::string& app_id,
        const std::vector<std::string>& args, const std::string& cwd, Handler handler,
        std::chrono::milliseconds wait = std::chrono::seconds(5));

    // Becomes the running instance when no other holds the lock; nullptr when
    // one does (nothing is handed over, nothing waited for).
    static Result<std::unique_ptr<LocalInstance>, std::string> try_acquire(
        const std::string& directory, const std::string& app_id, Handler handler);

    ~LocalInstance();
    LocalInstance(const LocalInstance&) = delete;
    LocalInstance& operator=(const LocalInstance&) = delete;

    // Stops listening, removes the socket and the lock file and drops the lock,
    // so that the next launch becomes the running instance rather than handing
    // over to us, and nothing of ours is left in the directory.
    void release();

  private:
    LocalInstance(int lock_fd, int listen_fd, int wake_fd, std::string lock_path,
                  std::string socket_path, Handler handler);
    // The lock is ours: listen beside it. On failure both files are removed.
    static Result<std::unique_ptr<LocalInstance>, std::string> own(int lock_fd,
                                                                   const std::string& lock_path,
                                                                   const std::string& socket_path,
                                                                   Handler handler);
    void serve();

    int lock_fd_;
    int listen_fd_;
    int wake_fd_;  // an eventfd that tells the listening thread to stop
    std::string lock_path_;
    std::string socket_path_;
    Handler handler_;
    std::atomic<bool> released_{false};
    std::thread thread_;
};

}  // namespace quendle::shell
