#pragma once
// An open WebSocket over TLS over TCP (Boost.Beast), driven by a private
// io_context on the owner's thread: every operation is asynchronous
// underneath and bounded by a deadline of its own, because Asio's blocking
// reads ignore socket timeouts.
//
// A read that finds no message within the read timeout answers the I/O error
// "WouldBlock" and stays pending: the next read carries on with it, so a frame
// whose bytes straddle two polls still arrives whole, and sends go out
// meanwhile. Ping and pong frames are answered and consumed underneath.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quendle::speech_socket {

using Millis = std::chrono::milliseconds;

// A failure of the WebSocket client, by kind.
struct WsError {
    enum class Kind {
        connection_closed,  // the closing handshake is over
        already_closed,     // used again after that
        io,                 // `io_kind` names the I/O error
        tls,
        protocol,  // a WebSocket protocol violation
        http,      // an HTTP answer instead of the upgrade, `http_status`
        other,     // too large, invalid UTF-8, malformed HTTP, …
    };
    Kind kind = Kind::other;
    std::string io_kind;
    unsigned http_status = 0;

    static WsError io(std::string kind) { return {Kind::io, std::move(kind), 0}; }
};

// The short code that names a failure without a URL, token or server text:
// "connection_closed", "already_closed", "io_" + kind, "tls", "protocol",
// "http_" + status, "transport_other".
std::string safe_error(const WsError& error);

// The UpperCamelCase name of an operating-system error ("ConnectionReset",
// "WouldBlock", …; "Uncategorized" for one of no known class).
std::string io_error_kind(int errno_value);

struct WsMessage {
    enum class Kind { text, binary, close };
    Kind kind = Kind::text;
    std::string data;
    // A close frame's status code; none when the frame carried none.
    std::optional<std::uint16_t> close_code;
};

namespace detail {
struct SocketImpl;
}

class WebSocket {
  public:
    explicit WebSocket(std::unique_ptr<detail::SocketImpl> impl);
    WebSocket(WebSocket&&) noexcept;
    WebSocket& operator=(WebSocket&&) noexcept;
    // Drops the connection at once (no closing handshake).
    ~WebSocket();

    // The next message; io "WouldBlock" when none came within the read
    // timeout. A close frame from the peer is answered and reported once as
    // a close message.
    Result<WsMessage, WsError> read();
    // Each waits at most the write timeout ("WouldBlock" past it).
    Result<void, WsError> send_text(std::string_view text);
    Result<void, WsError> send_binary(std::string_view bytes);
    // Every send is written whole before it returns; nothing is buffered.
    Result<void, WsError> flush();
    // Starts the closing handshake with a close frame without status code.
    Result<void, WsError> close();

    // No timeout: wait as long as it takes.
    void set_read_timeout(std::optional<Millis> timeout);
    void set_write_timeout(std::optional<Millis> timeout);

    bool tls_resumed() const;

    // Ends the connection politely within `wait`: a close frame without code,
    // then up to `wait` for the peer's (messages meanwhile are discarded; a
    // failed read ends the wait at once); then the socket is closed.
    void close_within(Millis wait);

  private:
    Result<void, WsError> send(std::string_view bytes, bool binary);
    std::unique_ptr<detail::SocketImpl> impl_;
};

}  // namespace quendle::speech_socket
