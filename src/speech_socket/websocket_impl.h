#pragma once
// The inside of a WebSocket: shared by the connection set-up, which builds
// one, and the socket's operations. Private to speech_socket.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "speech_socket/tls.h"
#include "speech_socket/websocket.h"

namespace quendle::speech_socket::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;
using WsStream = beast::websocket::stream<TlsStream>;
using SteadyTime = std::chrono::steady_clock::time_point;

struct SocketImpl {
    // Declared first, destroyed last: every operation's handler runs on it.
    std::unique_ptr<asio::io_context> io;
    // Keeps the session store alive for tickets that arrive late.
    std::shared_ptr<TlsConfig> config;
    std::unique_ptr<WsStream> ws;

    std::optional<Millis> read_timeout;
    std::optional<Millis> write_timeout;
    bool resumed = false;

    beast::flat_buffer buffer;
    bool read_pending = false;
    bool read_done = false;
    boost::system::error_code read_ec;
    // The peer's close frame, seen by the control callback before the read
    // completes (completion waits for the TLS and TCP teardown).
    bool close_seen = false;

    std::string write_data;
    bool write_pending = false;
    // Closing handshake started by us (close() or the drop).
    bool close_started = false;
    bool close_done = false;
    // Reported to the caller once the connection ended: the next use answers
    // "connection_closed", every later one "already_closed".
    bool ended = false;
    bool ended_reported = false;

    ~SocketImpl();
    // Closes the TCP socket and runs every cancelled handler to its end.
    void shut();
};

// Runs `io` until `done()` holds or the deadline passes; true when done. The
// context is restarted first, as a context that ran out of work stays stopped.
bool run_until(asio::io_context& io, const std::function<bool()>& done, SteadyTime deadline);

SteadyTime deadline_after(std::optional<Millis> timeout);

// The WebSocket client's error for an error code of the stack underneath.
WsError to_ws_error(const boost::system::error_code& ec);

}  // namespace quendle::speech_socket::detail
