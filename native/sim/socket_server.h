#pragma once
// The control channel's socket front: a Unix stream socket that speaks the
// line protocol of protocol.h. Only the user who runs the application may
// talk to it: the socket is created 0600 inside a private directory, and
// every connection's peer is checked with SO_PEERCRED.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/result.h"
#include "shell/shell.h"
#include "sim/control.h"

namespace quendle::sim {

// The variable that names the socket path; unset or empty means no socket.
inline constexpr char kSocketVariable[] = "QUENDLE_SIM_SOCKET";
// Development builds only: a shorter wait for page scripts than
// kPageScriptTimeout, in whole milliseconds (1 to 30000), so that a test of a
// page that never answers does not wait the full limit. Anything else is ignored.
inline constexpr char kPageTimeoutVariable[] = "QUENDLE_SIM_PAGE_TIMEOUT_MS";

// A request line longer than this gets an error answer and the connection is
// closed, so a writer cannot grow our memory without bound.
inline constexpr std::size_t kMaxRequestLine = 1 << 20;
// Connections served at once; one more is answered with a refusal and closed,
// so a client that opens connections in a loop cannot start threads without end.
inline constexpr std::size_t kMaxConnections = 64;
// A connection that sends nothing for this long is closed.
inline constexpr std::chrono::milliseconds kIdleTimeout{60'000};

struct ServerOptions {
    uid_t peer_uid = geteuid();  // the only user whose connections are served
    std::chrono::milliseconds invoke_timeout = kInvokeTimeout;
    std::chrono::milliseconds idle_timeout = kIdleTimeout;
};

class SocketServer {
  public:
    // Binds `path` (its directory checked by ensure_private_directory; a stale
    // socket of ours at the path is replaced) and starts serving.
    static Result<std::unique_ptr<SocketServer>, std::string> start(const std::string& path,
                                                                    Control control,
                                                                    ServerOptions options = {});
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Stops accepting, ends every connection and waits for their threads.
    void stop();

  private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> finished{false};
    };
    SocketServer(int listen_fd, int wake_fd, Control control, ServerOptions options);
    void accept_loop();
    void serve(Connection& connection);
    void reap_finished();

    int listen_fd_;
    int wake_fd_;
    Control control_;
    ServerOptions options_;
    std::thread accept_thread_;
    std::mutex mu_;  // guards connections_
    std::list<std::unique_ptr<Connection>> connections_;
    std::atomic<std::size_t> serving_{0};  // connections whose thread has not finished
    std::atomic<bool> stopped_{false};
};

// The page-script wait a development build takes from `value` (the variable's
// text, null when unset); kPageScriptTimeout otherwise.
std::chrono::milliseconds page_timeout_from(const char* value);

// Starts the socket when QUENDLE_SIM_SOCKET names a path. A refusal is one
// line on standard error; the application keeps running without the channel.
void start_socket_from_environment(shell::App& app, GateReader gate = nullptr);

// Picks, once for the process, where the system opener sends URLs: with the
// socket asked for (`socket_path` set and not empty) the simulated system
// answers every URL, so whatever drives the application reads them back;
// without it web addresses open in the desktop's browser. Called by the
// process entry only: in-process tests keep the simulated opener.
void choose_opener_mode(const char* socket_path);

// Makes the running application the simulated system's main thread and
// starts the socket when asked for; called once at set-up. The gate verb
// reads the readiness gate through `gate`.
void attach_simulator(shell::App& app, GateReader gate = nullptr);

}  // namespace quendle::sim
