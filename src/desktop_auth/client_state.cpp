/*
 * Holds the state that sign-in and session code share, and the free functions that reach it. Each
 * of those functions goes through state(), which prefers an installed instance and otherwise
 * creates the process's own on first use. The HTTP client is made lazily, whereas the session
 * directory has to be recorded before it is asked for.
 */
#include "desktop_auth/client_state.h"

#include <atomic>

#include "common/debug_log.h"
#include "config/app_config.h"

namespace quendle::desktop_auth {
namespace {

std::atomic<ClientState*>& installed_state() {
    static std::atomic<ClientState*> current{nullptr};
    return current;
}

ClientState& process_state() {
    static ClientState* const process = new ClientState();
    return *process;
}

}  // namespace

// The predicate is checked again after every wake-up, so only one waiter takes the lease. It is
// not reentrant: a holder that calls this again waits for itself.
void RefreshCoordinator::acquire() {
    std::unique_lock lock(mu_);
    ++waiting_;
    freed_.wait(lock, [this] { return !busy_; });
    --waiting_;
    busy_ = true;
}

// The flag changes under the mutex, so a caller about to wait cannot miss it; notifying after the
// unlock lets a woken thread take the mutex at once.
void RefreshCoordinator::release() {
    {
        std::lock_guard lock(mu_);
        busy_ = false;
    }
    freed_.notify_all();
}

std::size_t RefreshCoordinator::waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
}

ClientStateOptions::ClientStateOptions() : debug_build(config::kDebugBuild) {}

// `clock_` reads `options_`, so `options_` must stay declared first in the class. A clock passed
// in is not owned and has to outlive this state.
ClientState::ClientState(ClientStateOptions options)
    : options_(std::move(options)), clock_(options_.clock ? options_.clock : &system_clock()) {}

Result<HttpClient*, DesktopAuthCommandError> ClientState::http_client() {
    std::call_once(http_once_, [this] {
        auto created = HttpClient::create(options_.http);
        if (created) {
            HTTP_CLIENT = std::move(created.value());
        } else {
            http_failed_ = true;
            debug_log("desktop http client: creation failed: " + created.error());
        }
    });
    // Readable without a lock, because call_once returns only after the creating call has finished
    // and its writes are visible.
    if (http_failed_) {
        return make_err(DesktopAuthCommandError::make(
            "network_unavailable", "The secure desktop HTTP client cannot be initialized."));
    }
    // The state keeps ownership; callers borrow the pointer.
    return HTTP_CLIENT.get();
}

void ClientState::set_session_directory(std::string directory) {
    std::lock_guard lock(directory_mu_);
    if (!SESSION_DIRECTORY) SESSION_DIRECTORY = std::move(directory);
}

std::optional<std::string> ClientState::session_directory() {
    std::lock_guard lock(directory_mu_);
    return SESSION_DIRECTORY;
}

ClientState& state() {
    ClientState* installed = installed_state().load(std::memory_order_acquire);
    return installed ? *installed : process_state();
}

// Remembers what was installed before, so guards can nest as long as they end in reverse order.
ScopedClientState::ScopedClientState(ClientState& installed)
    : previous_(installed_state().exchange(&installed, std::memory_order_acq_rel)) {}

ScopedClientState::~ScopedClientState() {
    installed_state().store(previous_, std::memory_order_release);
}

Result<HttpClient*, DesktopAuthCommandError> http_client() {
    return state().http_client();
}

void initialize_session_directory(std::string directory) {
    state().set_session_directory(std::move(directory));
}

Result<std::string, DesktopAuthCommandError> session_directory() {
    auto directory = state().session_directory();
    if (!directory) {
        return make_err(DesktopAuthCommandError::make(
            "storage_unavailable", "The local session directory is unavailable."));
    }
    return *directory;
}

std::uint64_t now_ms() {
    return state().clock().wall_ms();
}

}  // namespace quendle::desktop_auth
