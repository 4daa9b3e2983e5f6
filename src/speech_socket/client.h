#pragma once
// The two stages of opening a realtime WebSocket, for the speech socket's
// connect and for a vendor connection that goes without its DNS cache:
// TCP attempts raced on the connection's own io_context, then the TLS
// handshake and the WebSocket upgrade.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/url/url_view.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "speech_socket/state.h"
#include "speech_socket/tls.h"
#include "speech_socket/websocket.h"

namespace quendle::speech_socket {

struct TcpConnection {
    std::unique_ptr<boost::asio::io_context> io;
    std::unique_ptr<boost::asio::ip::tcp::socket> socket;
};

// One attempt per address, started `connect_spacing` apart, each given
// `connect_attempt`; the first to connect wins and the others are closed.
// Fails with "tcp_connect_timeout_or_failed" when every attempt failed or
// `connect_deadline` after the last start passed, and with
// "tcp_configuration_failed" when Nagle's delay cannot be switched off.
Result<TcpConnection, std::string> connect_tcp(
    const Addresses& addresses, const Bounds& bounds,
    const std::function<void(std::size_t index, Millis delay)>& attempt_started = {});

struct UpgradeRequest {
    std::string host;         // server name and certificate name
    std::string host_header;  // host, with ":port" when it is not 443
    std::string target;       // path and query
    std::vector<std::pair<std::string, std::string>> headers;  // besides the client's own
};

struct UpgradeFailure {
    bool timed_out = false;  // the TLS handshake or the upgrade took longer than allowed
    WsError error;
    // The "location" header of an HTTP answer; none when there was none.
    std::optional<std::string> location;
};

// The path and query of the upgrade request for a URL ("/" for an empty path).
std::string upgrade_target(const boost::urls::url_view& url);

// The TLS handshake and then the upgrade, each within `bounds.handshake`. The
// socket's reads and writes then wait at most `bounds.io`.
Result<WebSocket, UpgradeFailure> upgrade(TcpConnection connection,
                                          std::shared_ptr<TlsConfig> config,
                                          const UpgradeRequest& request, const Bounds& bounds);

}  // namespace quendle::speech_socket
