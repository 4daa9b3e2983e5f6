#pragma once
// Single-instance ownership for sessions without a D-Bus session bus: a lock
// file held with flock marks the running instance, and a Unix socket beside it
// carries a later launch's arguments to it. Both live in a private per-user
// directory; each side checks that the other runs as the same user.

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

    ~LocalInstance();
    LocalInstance(const LocalInstance&) = delete;
    LocalInstance& operator=(const LocalInstance&) = delete;

    // Stops listening, removes the socket and drops the lock, so that the next
    // launch becomes the running instance rather than handing over to us.
    void release();

  private:
    LocalInstance(int lock_fd, int listen_fd, int wake_fd, std::string socket_path,
                  Handler handler);
    void serve();

    int lock_fd_;
    int listen_fd_;
    int wake_fd_;  // an eventfd that tells the listening thread to stop
    std::string socket_path_;
    Handler handler_;
    std::atomic<bool> released_{false};
    std::thread thread_;
};

}  // namespace quendle::shell
