#pragma once
// The desktop client's process-wide state: the server profile table, the one
// HTTPS client (HTTP_CLIENT), the session directory (SESSION_DIRECTORY), the
// session mutation lock (SESSION_MUTATION), the refresh coordinator
// (REFRESH_COORDINATOR) and the sign-in attempts (PENDING_AUTH), with the
// clock the expiries are read from and the opener that reaches the browser.
//
// The process uses one instance, created on first use and never destroyed.
// Tests build their own (pointed at a stand-in service, a fresh directory and
// a virtual clock) and install it with ScopedClientState.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/http_client.h"
#include "common/result.h"
#include "common/time.h"
#include "desktop_auth/browser.h"
#include "desktop_auth/error.h"
#include "desktop_auth/pending_auth.h"
#include "desktop_auth/profile.h"

namespace quendle::desktop_auth {

// Serialises token refreshes process-wide: one holder at a time, no time limit.
class RefreshCoordinator {
  public:
    void acquire();
    void release();
    // How many callers wait for the lease right now (tests use it to know that
    // a second caller is queued behind a refresh in flight).
    std::size_t waiting();

  private:
    std::mutex mu_;
    std::condition_variable freed_;
    bool busy_ = false;
    std::size_t waiting_ = 0;
};

struct ClientStateOptions {
    std::vector<DesktopServerProfile> profiles = built_in_profiles();
    HttpClientOptions http = network_client_options();
    // The build flavour of the store namespaces.
    bool debug_build;
    // The wall clock of expiries; the system clock when null.
    Clock* clock = nullptr;
    // The browser for sign-in pages.
    UrlOpener opener = system_url_opener();

    ClientStateOptions();
};

class ClientState {
  public:
    explicit ClientState(ClientStateOptions options = {});
    ClientState(const ClientState&) = delete;
    ClientState& operator=(const ClientState&) = delete;

    const std::vector<DesktopServerProfile>& profiles() const { return options_.profiles; }
    bool debug_build() const { return options_.debug_build; }
    Clock& clock() { return *clock_; }
    const UrlOpener& opener() const { return options_.opener; }

    // Created by the first caller while the others wait; a failed creation is
    // remembered and never retried.
    Result<HttpClient*, DesktopAuthCommandError> http_client();

    // Set once; a second set is ignored.
    void set_session_directory(std::string directory);
    std::optional<std::string> session_directory();

    std::mutex& session_mutation() { return SESSION_MUTATION; }
    RefreshCoordinator& refresh_coordinator() { return REFRESH_COORDINATOR; }
    PendingAuth& pending_auth() { return PENDING_AUTH; }

  private:
    ClientStateOptions options_;
    Clock* clock_;
    std::once_flag http_once_;
    std::unique_ptr<HttpClient> HTTP_CLIENT;
    bool http_failed_ = false;
    std::mutex directory_mu_;
    std::optional<std::string> SESSION_DIRECTORY;
    std::mutex SESSION_MUTATION;
    RefreshCoordinator REFRESH_COORDINATOR;
    PendingAuth PENDING_AUTH;
};

// The state in use: the process's own, or the one a test installed.
ClientState& state();

// Installs a state for the lifetime of this guard (tests only; install it
// before any thread uses the client and drop it after they are done).
class ScopedClientState {
  public:
    explicit ScopedClientState(ClientState& installed);
    ~ScopedClientState();
    ScopedClientState(const ScopedClientState&) = delete;
    ScopedClientState& operator=(const ScopedClientState&) = delete;

  private:
    ClientState* previous_;
};

// The shared client, or network_unavailable "The secure desktop HTTP client
// cannot be initialized.".
Result<HttpClient*, DesktopAuthCommandError> http_client();

// Records the base directory of the encrypted store (set-up step); a second
// call is ignored.
void initialize_session_directory(std::string directory);
// The recorded directory, or storage_unavailable "The local session directory
// is unavailable.".
Result<std::string, DesktopAuthCommandError> session_directory();

// Wall-clock milliseconds since the Unix epoch (0 before it).
std::uint64_t now_ms();

}  // namespace quendle::desktop_auth
