/*
 * Turns Beast's asynchronous operations into calls that wait on the caller's thread. A call such
 * as read() or send() starts an operation, then run_until drives the private io_context until a
 * handler has set a flag in SocketImpl or the deadline passes. Those flags outlive the call, so an
 * operation that timed out goes on when the context next runs. Once `ended` or `close_started` is
 * set, read and send answer through ended_error; failures from Beast pass through to_ws_error.
 */
#include "speech_socket/websocket.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <cerrno>

#include "speech_socket/websocket_impl.h"

namespace quendle::speech_socket {
namespace detail {

namespace websocket = beast::websocket;

// Runs before the members are destroyed, so the handlers that shut() lets finish still find the
// flags and buffers they refer to.
SocketImpl::~SocketImpl() {
    shut();
}

void SocketImpl::shut() {
    if (!ws || !io) return;
    boost::system::error_code ignored;
    beast::get_lowest_layer(*ws).close(ignored);
    // Every pending operation now ends with an error; run their handlers
    // before anything they refer to goes away.
    io->restart();
    io->run();
}

bool run_until(asio::io_context& io, const std::function<bool()>& done, SteadyTime deadline) {
    if (done()) return true;
    io.restart();
    while (!done()) {
        // One handler runs per turn, so that `done` is asked again after each. A return of 0 with
        // the context not stopped means the deadline came, and the next turn's clock test returns
        // false.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Nothing left to run: no handler can make `done` true any more.
        if (io.run_one_until(deadline) == 0 && io.stopped()) return done();
    }
    return true;
}

// Without a timeout the deadline is the clock's largest value, which is never reached in practice;
// 50 ms gives now plus 50 ms, counted afresh for each call.
SteadyTime deadline_after(std::optional<Millis> timeout) {
    return timeout ? std::chrono::steady_clock::now() + *timeout : SteadyTime::max();
}

// The order of the tests matters: `closed` belongs to the WebSocket category and stream_truncated
// to the TLS stream category, so both must be picked out before their category is tested as a
// whole.
WsError to_ws_error(const boost::system::error_code& ec) {
    using Kind = WsError::Kind;
    const auto& websocket_errors = make_error_code(websocket::error::closed).category();
    if (ec == websocket::error::closed) return {Kind::connection_closed, {}, 0};
    if (ec.category() == websocket_errors) {
        const bool other = ec == websocket::error::message_too_big ||
                           ec == websocket::error::buffer_overflow ||
                           ec == websocket::error::bad_frame_payload;
        return {other ? Kind::other : Kind::protocol, {}, 0};
    }
    if (ec.category() == make_error_code(beast::http::error::bad_version).category())
        return {Kind::other, {}, 0};
    // The peer went away in the middle of a record or frame.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
        return WsError::io("UnexpectedEof");
    if (ec.category() == asio::error::get_ssl_category() ||
        ec.category() == asio::ssl::error::get_stream_category()) {
        return {Kind::tls, {}, 0};
    }
    if (ec.category() == boost::system::system_category())
        return WsError::io(io_error_kind(ec.value()));
    return WsError::io("Uncategorized");
}

}  // namespace detail

using detail::SocketImpl;

// Reads just the field that belongs to the kind: status 403 gives "http_403", an io_kind of
// "TimedOut" gives "io_TimedOut".
std::string safe_error(const WsError& error) {
    switch (error.kind) {
        case WsError::Kind::connection_closed:
            return "connection_closed";
        case WsError::Kind::already_closed:
            return "already_closed";
        case WsError::Kind::io:
            return "io_" + error.io_kind;
        case WsError::Kind::tls:
            return "tls";
        case WsError::Kind::protocol:
            return "protocol";
        case WsError::Kind::http:
            return "http_" + std::to_string(error.http_status);
        case WsError::Kind::other:
            break;
    }
    return "transport_other";
}

std::string io_error_kind(int errno_value) {
    switch (errno_value) {
        case EAGAIN:
            return "WouldBlock";
        case ETIMEDOUT:
            return "TimedOut";
        case ECONNRESET:
            return "ConnectionReset";
        case ECONNREFUSED:
            return "ConnectionRefused";
        case ECONNABORTED:
            return "ConnectionAborted";
        case ENOTCONN:
            return "NotConnected";
        case EPIPE:
            return "BrokenPipe";
        case EHOSTUNREACH:
            return "HostUnreachable";
        case ENETUNREACH:
            return "NetworkUnreachable";
        case ENETDOWN:
            return "NetworkDown";
        case EINTR:
            return "Interrupted";
        case EPERM:
        case EACCES:
            return "PermissionDenied";
        case ENOENT:
            return "NotFound";
        case EADDRINUSE:
            return "AddrInUse";
        case EADDRNOTAVAIL:
            return "AddrNotAvailable";
        case EEXIST:
            return "AlreadyExists";
        case EINVAL:
            return "InvalidInput";
        case ENOMEM:
            return "OutOfMemory";
        case EBUSY:
            return "ResourceBusy";
        case ENOSPC:
            return "StorageFull";
        case ENOSYS:
            return "Unsupported";
        default:
            return "Uncategorized";
    }
}

namespace {

// Spends the single connection_closed answer: the first call sets `ended_reported`, and later
// calls get already_closed.
Result<void, WsError> ended_error(SocketImpl& s) {
    if (s.ended_reported) return make_err(WsError{WsError::Kind::already_closed, {}, 0});
    s.ended_reported = true;
    return make_err(WsError{WsError::Kind::connection_closed, {}, 0});
}

// Call only with no read pending and no result waiting. The handler keeps a reference to `s`,
// which stays valid when the WebSocket is moved, because the unique_ptr moves and the SocketImpl
// does not.
void start_read(SocketImpl& s) {
    s.read_pending = true;
    s.ws->async_read(s.buffer, [&s](const boost::system::error_code& ec, std::size_t) {
        s.read_pending = false;
        s.read_done = true;
        s.read_ec = ec;
    });
}

// A closing handshake of our own may start only while Beast has not begun
// one itself (answering the peer's close or failing the connection): it
// allows a single close frame per connection.
bool may_start_close(const SocketImpl& s) {
    // A finished read bars the close only if it failed; a message still waiting to be fetched does
    // not.
    return !s.close_started && !s.close_seen && !s.write_pending && !(s.read_done && s.read_ec) &&
           s.ws->is_open();
}

void start_close(SocketImpl& s) {
    s.close_started = true;
    // `close_done` is set on failure too, so close_within does not go on waiting for a handshake
    // that has broken off.
    s.ws->async_close(detail::websocket::close_reason{},
                      [&s](const boost::system::error_code&) { s.close_done = true; });
}

}  // namespace

// Defined here because the unique_ptr's deleter needs the complete SocketImpl, which the public
// header only declares.
WebSocket::WebSocket(std::unique_ptr<SocketImpl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

Result<WsMessage, WsError> WebSocket::read() {
    SocketImpl& s = *impl_;
    if (s.ended || s.close_started) {
        auto ended = ended_error(s);
        return make_err(std::move(ended).error());
    }
    // No new read starts if an earlier one is still pending or has finished meanwhile: send() runs
    // the same context and may have completed it.
    if (!s.read_pending && !s.read_done) start_read(s);
    detail::run_until(
        *s.io, [&s] { return s.read_done || s.close_seen; },
        detail::deadline_after(s.read_timeout));
    const bool closed_by_peer =
        s.close_seen || (s.read_done && s.read_ec == detail::websocket::error::closed);
    if (closed_by_peer) {
        // `ended_reported` stays false here: after the close message, the next read or send
        // answers connection_closed and the one after it already_closed.
        s.ended = true;
        std::optional<std::uint16_t> code;
        const auto reason = s.ws->reason();
        if (reason.code != detail::websocket::close_code::none) code = reason.code;
        return WsMessage{WsMessage::Kind::close, {}, code};
    }
    if (!s.read_done) return make_err(WsError::io("WouldBlock"));
    s.read_done = false;
    if (s.read_ec) {
        s.ended = true;
        s.ended_reported = true;
        return make_err(detail::to_ws_error(s.read_ec));
    }
    WsMessage message{s.ws->got_text() ? WsMessage::Kind::text : WsMessage::Kind::binary,
                      detail::beast::buffers_to_string(s.buffer.data()), std::nullopt};
    // Beast appends to the buffer, so without this the next message would begin with the bytes of
    // this one.
    s.buffer.consume(s.buffer.size());
    return message;
}

Result<void, WsError> WebSocket::send_text(std::string_view text) {
    return send(text, false);
}

Result<void, WsError> WebSocket::send_binary(std::string_view bytes) {
    return send(bytes, true);
}

Result<void, WsError> WebSocket::send(std::string_view bytes, bool binary) {
    SocketImpl& s = *impl_;
    if (s.ended || s.close_started) return ended_error(s);
    // A write that never finished still holds the stream.
    if (s.write_pending) return make_err(WsError::io("WouldBlock"));
    // Beast refers to the payload without copying it, and a write past its deadline goes on after
    // send() has returned; the bytes must therefore live in SocketImpl and stay untouched while
    // `write_pending` holds.
    s.write_data.assign(bytes);
    s.ws->binary(binary);
    s.write_pending = true;
    // Shared with the handler, which may run after a timed-out send() has left its stack frame.
    auto ec = std::make_shared<boost::system::error_code>();
    s.ws->async_write(detail::asio::buffer(s.write_data),
                      [&s, ec](const boost::system::error_code& result, std::size_t) {
                          s.write_pending = false;
                          *ec = result;
                      });
    // On a timeout `write_pending` stays true, so further sends and close() answer WouldBlock
    // until a later run of the context, for example in read(), completes the write.
    if (!detail::run_until(
            *s.io, [&s] { return !s.write_pending; }, detail::deadline_after(s.write_timeout)))
        return make_err(WsError::io("WouldBlock"));
    if (*ec) {
        s.ended = true;
        s.ended_reported = true;
        return make_err(detail::to_ws_error(*ec));
    }
    return {};
}

Result<void, WsError> WebSocket::flush() {
    SocketImpl& s = *impl_;
    if (s.ended) return ended_error(s);
    return {};
}

Result<void, WsError> WebSocket::close() {
    SocketImpl& s = *impl_;
    if (s.ended || s.close_started) return ended_error(s);
    if (s.write_pending) return make_err(WsError::io("WouldBlock"));
    if (!may_start_close(s)) return ended_error(s);
    start_close(s);
    // Push the close frame out now; the peer's answer is awaited on drop.
    s.io->restart();
    s.io->poll();
    return {};
}

void WebSocket::set_read_timeout(std::optional<Millis> timeout) {
    impl_->read_timeout = timeout;
}

void WebSocket::set_write_timeout(std::optional<Millis> timeout) {
    impl_->write_timeout = timeout;
}

bool WebSocket::tls_resumed() const {
    return impl_->resumed;
}

void WebSocket::close_within(Millis wait) {
    if (!impl_) return;
    SocketImpl& s = *impl_;
    // If the handshake cannot start, as with a write still pending, the wait is skipped unless
    // close() had started one before.
    if (!s.ended && may_start_close(s)) start_close(s);
    if (s.close_started) {
        detail::run_until(
            *s.io, [&s] { return s.close_done || s.close_seen || (s.read_done && s.read_ec); },
            std::chrono::steady_clock::now() + wait);
    }
    s.shut();
}

}  // namespace quendle::speech_socket
