#pragma once
// The speech socket's process-wide state: the DNS cache (DNS), the TLS client
// configuration (CONFIG), the resolver, the root set, the clock that ages
// cache entries, the socket bounds and where "transport_ready" goes.
//
// The process uses one instance, created on first use and never destroyed.
// Tests build their own (a resolver pointing at a stand-in, the test CA,
// shortened bounds, a virtual clock) and install it with ScopedSocketState.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/network_config.h"
#include "common/result.h"
#include "common/time.h"
#include "speech_socket/tls.h"

namespace quendle::speech_socket {

// Hosts of the Speechmatics realtime service.
inline constexpr char kRealtimeDomainSuffix[] = ".rt.speechmatics.com";
inline constexpr char kGlobalRealtimeHost[] = "global.rt.speechmatics.com";

using Addresses = std::vector<boost::asio::ip::tcp::endpoint>;

// The socket's own time limits (real time: they bound I/O).
struct Bounds {
    Millis connect_attempt{3000};   // one TCP connection attempt
    Millis connect_spacing{150};    // between the starts of two attempts
    Millis connect_deadline{5000};  // after the last attempt started
    Millis handshake{5000};         // the TLS handshake, and then the upgrade
    Millis io{5000};                // a send, or a read, until the caller sets its own
    Millis close_wait{150};         // for the peer's close frame when a socket is dropped
};

// Answers a host's addresses for a port, in the system resolver's order; the
// error is the resolver's message.
using Resolver =
    std::function<Result<Addresses, std::string>(const std::string& host, std::uint16_t port)>;

// The system resolver. A connect-to entry for HOST:PORT answers its
// ADDRESS:PORT instead (the URL, SNI and certificate name stay HOST's).
Resolver system_resolver(std::vector<ConnectTo> connect_to);

// Receives the speech diagnostics records (id, event, details).
using DiagnosticsSink =
    std::function<void(const std::string& id, const std::string& event, SortedJson details)>;

struct SocketStateOptions {
    // The system resolver with the debug build's QUENDLE_CONNECT_TO.
    Resolver resolver;
    // Mozilla's roots as built in.
    std::span<const std::string_view> roots;
    // The debug build's QUENDLE_EXTRA_CA_FILE text.
    std::string extra_ca_pem;
    Bounds bounds;
    // Ages of DNS entries and stage times; the system clock when null.
    Clock* clock = nullptr;
    // Where "transport_ready" goes: the speech diagnostics log unless a test
    // says otherwise; dropped when empty.
    DiagnosticsSink diagnostics;
    // Told of each TCP attempt as it starts: its index and its planned delay.
    std::function<void(std::size_t index, Millis delay)> tcp_attempt_started;

    SocketStateOptions();
};

class SocketState {
  public:
    explicit SocketState(SocketStateOptions options = {});
    SocketState(const SocketState&) = delete;
    SocketState& operator=(const SocketState&) = delete;

    const SocketStateOptions& options() const { return options_; }
    Clock& clock() { return *clock_; }

    struct DnsEntry {
        std::uint64_t resolved_ms;  // steady milliseconds of the clock
        Addresses addresses;        // at most 8, port 443, in the resolver's order
    };
    // The lock is held for one lookup, insertion or removal, never across
    // resolution or I/O.
    std::mutex& dns_mutex() { return dns_mu_; }
    std::map<std::string, DnsEntry>& dns() { return DNS; }

    // CONFIG: built by the first caller; an error (a broken extra CA, say) is
    // remembered.
    Result<std::shared_ptr<TlsConfig>, std::string> tls_config();

  private:
    SocketStateOptions options_;
    Clock* clock_;
    std::mutex dns_mu_;
    std::map<std::string, DnsEntry> DNS;
    std::once_flag config_once_;
    Result<std::shared_ptr<TlsConfig>, std::string> CONFIG = make_err(std::string("not built"));
};

// The state in use: the process's own, or the one a test installed.
SocketState& state();

// Installs a state for the lifetime of this guard (tests only; install it
// before any thread uses the socket and drop it after they are done).
class ScopedSocketState {
  public:
    explicit ScopedSocketState(SocketState& installed);
    ~ScopedSocketState();
    ScopedSocketState(const ScopedSocketState&) = delete;
    ScopedSocketState& operator=(const ScopedSocketState&) = delete;

  private:
    SocketState* previous_;
};

// The shared TLS configuration of the state in use (built on first call).
Result<std::shared_ptr<TlsConfig>, std::string> tls_config();

// The host's addresses: cached when younger than 60 s, else resolved afresh.
Result<Addresses, std::string> resolve(const std::string& host);
// Resolves the host for port 443 and caches the first 8 addresses:
// "dns_failed" or "dns_empty" (nothing cached) on failure.
Result<Addresses, std::string> resolve_fresh(const std::string& host);
// A copy of the cached addresses when the entry is younger than `max_age`.
std::optional<Addresses> cached_dns(const std::string& host, Millis max_age);
void forget_dns(const std::string& host);
// Refreshes the global realtime host's entry when it is missing or 20 s old.
void warm_dns();

}  // namespace quendle::speech_socket
