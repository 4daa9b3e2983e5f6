/*
 * Holds the shared state behind the speech socket and the DNS cache functions that work on it.
 * Callers reach it through state(), which prefers an installed instance and otherwise creates the
 * process's own. Lookups go cache first, then resolver, and a successful answer is stored with the
 * time it arrived. The cache lock is taken only around the map, so a slow resolution does not hold
 * up other hosts.
 */
#include "speech_socket/state.h"

#include <atomic>
#include <boost/asio/io_context.hpp>

#include "common/encoding.h"
#include "speech_diagnostics/log.h"
#include "speech_socket/roots.h"

namespace quendle::speech_socket {
namespace {

constexpr std::size_t kMaxAddresses = 8;
constexpr Millis kConnectAge{60'000};
constexpr Millis kWarmAge{20'000};

std::atomic<SocketState*>& installed_state() {
    static std::atomic<SocketState*> current{nullptr};
    return current;
}

// Left undeleted on purpose: code still running while statics are destroyed at exit can go on
// using it.
SocketState& process_state() {
    static SocketState* const process = new SocketState();
    return *process;
}

// The resolver wants a bare IPv6 literal: "[::1]" becomes "::1", and other text passes unchanged.
std::string without_brackets(const std::string& address) {
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        return address.substr(1, address.size() - 2);
    return address;
}

}  // namespace

Resolver system_resolver(std::vector<ConnectTo> connect_to) {
    return [connect_to = std::move(connect_to)](
               const std::string& host, std::uint16_t port) -> Result<Addresses, std::string> {
        std::string name = host;
        std::uint16_t service = port;
        // The first entry matching both host and port wins. With no match the original name and
        // port are resolved.
        for (const auto& entry : connect_to) {
            if (to_lower_ascii(entry.host) == to_lower_ascii(host) && entry.port == port) {
                name = without_brackets(entry.address);
                service = entry.address_port;
                break;
            }
        }
        boost::asio::io_context io;
        boost::asio::ip::tcp::resolver resolver(io);
        boost::system::error_code ec;
        const auto results = resolver.resolve(name, std::to_string(service), ec);
        if (ec) return make_err(ec.message());
        Addresses addresses;
        for (const auto& entry : results) addresses.push_back(entry.endpoint());
        return addresses;
    };
}

SocketStateOptions::SocketStateOptions()
    : resolver(system_resolver(network_config().connect_to)),
      roots(mozilla_roots()),
      extra_ca_pem(network_config().extra_ca_pem),
      diagnostics([](const std::string& id, const std::string& event, SortedJson details) {
          speech_diagnostics::emit(id, event, std::move(details));
      }) {}

// The clock is read from options_, already filled because it is declared before clock_. A null
// clock is replaced here, so clock() can dereference without a test.
SocketState::SocketState(SocketStateOptions options)
    : options_(std::move(options)), clock_(options_.clock ? options_.clock : &system_clock()) {}

Result<std::shared_ptr<TlsConfig>, std::string> SocketState::tls_config() {
    // Concurrent first callers wait for one build and then share its result, and with it the
    // sessions kept for resumption. A returned error counts as done, so it is not retried.
    std::call_once(config_once_,
                   [this] { CONFIG = TlsConfig::build(options_.roots, options_.extra_ca_pem); });
    return CONFIG;
}

SocketState& state() {
    SocketState* installed = installed_state().load(std::memory_order_acquire);
    return installed ? *installed : process_state();
}

// The exchange remembers what was installed before, so nested guards must end in reverse order to
// restore it correctly.
ScopedSocketState::ScopedSocketState(SocketState& installed)
    : previous_(installed_state().exchange(&installed, std::memory_order_acq_rel)) {}

ScopedSocketState::~ScopedSocketState() {
    installed_state().store(previous_, std::memory_order_release);
}

Result<std::shared_ptr<TlsConfig>, std::string> tls_config() {
    return state().tls_config();
}

std::optional<Addresses> cached_dns(const std::string& host, Millis max_age) {
    SocketState& s = state();
    const std::uint64_t now = s.clock().steady_ms();
    std::lock_guard lock(s.dns_mutex());
    auto it = s.dns().find(host);
    if (it == s.dns().end()) return std::nullopt;
    // The time was read before the lock, so another thread may have stored a newer entry
    // meanwhile; that one counts as age 0.
    const std::uint64_t age = now > it->second.resolved_ms ? now - it->second.resolved_ms : 0;
    // The limit itself is too old: with 60,000 ms, an age of 59,999 is served and 60,000 is not.
    if (age >= static_cast<std::uint64_t>(max_age.count())) return std::nullopt;
    return it->second.addresses;
}

// A failure returns before the map is touched, so an older entry stays in place. Two threads may
// resolve the same host at once; the later store wins.
Result<Addresses, std::string> resolve_fresh(const std::string& host) {
    SocketState& s = state();
    auto resolved = s.options().resolver(host, 443);
    if (!resolved) return make_err(std::string("dns_failed"));
    Addresses addresses = std::move(resolved).value();
    if (addresses.size() > kMaxAddresses) addresses.resize(kMaxAddresses);
    if (addresses.empty()) return make_err(std::string("dns_empty"));
    const std::uint64_t now = s.clock().steady_ms();
    std::lock_guard lock(s.dns_mutex());
    s.dns()[host] = SocketState::DnsEntry{now, addresses};
    return addresses;
}

Result<Addresses, std::string> resolve(const std::string& host) {
    if (auto cached = cached_dns(host, kConnectAge)) return std::move(*cached);
    return resolve_fresh(host);
}

void forget_dns(const std::string& host) {
    SocketState& s = state();
    std::lock_guard lock(s.dns_mutex());
    s.dns().erase(host);
}

// The 20 s limit is well below the 60 s that resolve accepts, so an entry is renewed while
// connections can still use it. A failed refresh is ignored, and the old entry serves until it
// reaches 60 s.
void warm_dns() {
    if (cached_dns(kGlobalRealtimeHost, kWarmAge)) return;
    (void)resolve_fresh(kGlobalRealtimeHost);
}

}  // namespace quendle::speech_socket
