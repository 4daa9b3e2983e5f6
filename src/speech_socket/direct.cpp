/*
 * Opens one TLS WebSocket in a single pass: the URL is checked, the host resolved, the addresses
 * tried in turn, and the first connected socket handed to upgrade with the caller's headers. Each
 * stage returns its own short code on failure, so a later stage runs only once the earlier ones
 * succeeded. The resolver, roots and bounds come from state().
 */
#include "speech_socket/direct.h"

#include "common/encoding.h"
#include "speech_socket/client.h"
#include "speech_socket/state.h"

namespace quendle::speech_socket {
namespace {

constexpr std::size_t kMaxAddresses = 8;
constexpr std::uint16_t kDefaultPort = 443;

}  // namespace

Result<WebSocket, std::string> connect_direct(
    const boost::urls::url_view& url,
    const std::vector<std::pair<std::string, std::string>>& headers) {
    // The caller's token goes in a header: it must never travel in clear.
    if (to_lower_ascii(url.scheme()) != "wss" || !url.has_authority() || url.encoded_host().empty())
        return make_err(std::string("invalid_websocket_url"));
    const SocketStateOptions& options = state().options();
    const std::string host = to_lower_ascii(url.encoded_host());
    const bool explicit_port = url.has_port() && !url.port().empty();
    const std::uint16_t port = explicit_port ? url.port_number() : kDefaultPort;

    auto resolved = options.resolver(host, port);
    if (!resolved) return make_err(std::string("dns_failed"));
    Addresses addresses = std::move(resolved).value();
    if (addresses.empty()) return make_err(std::string("dns_empty"));
    if (addresses.size() > kMaxAddresses) addresses.resize(kMaxAddresses);

    Result<TcpConnection, std::string> tcp = make_err(std::string("tcp_connect_timeout_or_failed"));
    for (const auto& address : addresses) {
        // A list of one leaves connect_tcp nothing to race, so a dead address uses up its own time
        // before the next starts. Only the timeout-or-failed code moves on; success or a
        // configuration failure ends the loop.
        tcp = connect_tcp({address}, options.bounds);
        if (tcp || tcp.error() != "tcp_connect_timeout_or_failed") break;
    }
    if (!tcp) return make_err(std::move(tcp).error());

    auto config = TlsConfig::build(options.roots, options.extra_ca_pem);
    if (!config) return make_err(std::string("tls"));
    // Port 8443 gives "host:8443"; an explicit 443 still gives the bare host.
    const std::string host_header = port == kDefaultPort ? host : host + ":" + std::to_string(port);
    auto opened =
        upgrade(std::move(tcp).value(), config.value(),
                UpgradeRequest{host, host_header, upgrade_target(url), headers}, options.bounds);
    if (opened) return std::move(opened).value();
    if (opened.error().timed_out) return make_err(std::string("handshake_timeout"));
    return make_err(safe_error(opened.error().error));
}

}  // namespace quendle::speech_socket
