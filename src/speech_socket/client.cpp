/*
 * Opens a WebSocket over TLS in two steps, each driven to its end on the caller's thread.
 * connect_tcp races staggered connection attempts and returns the first socket to connect,
 * together with its io_context; upgrade takes both over, performs the TLS handshake and then the
 * WebSocket one. Each wait has a deadline, and failures come back as values that tell a timeout
 * from a TLS, transport or HTTP error once the TCP connection stands.
 */
#include "speech_socket/client.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/error.hpp>

#include "speech_socket/websocket_impl.h"

namespace quendle::speech_socket {
namespace {

namespace asio = detail::asio;
namespace websocket = detail::beast::websocket;
using detail::tcp;

// One address's try: start delays its beginning and limit bounds the connect itself. Handlers keep
// a raw pointer to it, so each is allocated on its own and stays put while the vector grows.
struct Attempt {
    explicit Attempt(asio::io_context& io) : socket(io), start(io), limit(io) {}
    tcp::socket socket;
    asio::steady_timer start;
    asio::steady_timer limit;
};

}  // namespace

// All attempts run as asynchronous operations on the one io_context of the
// connection, on the caller's thread: a slow or dead address loses without
// holding anybody up, and no thread outlives the call.
Result<TcpConnection, std::string> connect_tcp(
    const Addresses& addresses, const Bounds& bounds,
    const std::function<void(std::size_t, Millis)>& attempt_started) {
    auto io = std::make_unique<asio::io_context>();
    const std::size_t count = addresses.size();
    std::vector<std::unique_ptr<Attempt>> attempts;
    std::optional<std::size_t> winner;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        attempts.push_back(std::make_unique<Attempt>(*io));
        Attempt* attempt = attempts.back().get();
        // Starts are spaced evenly whatever happens to earlier attempts: with a spacing of 200 ms,
        // three addresses start at 0, 200 and 400 ms.
        const Millis delay = bounds.connect_spacing * static_cast<long>(i);
        attempt->start.expires_after(delay);
        attempt->start.async_wait([&, attempt, i, delay](const boost::system::error_code& ec) {
            // A cancelled timer reports an error, and once there is a winner no further address is
            // tried.
            if (ec || winner) return;
            if (attempt_started) attempt_started(i, delay);
            attempt->limit.expires_after(bounds.connect_attempt);
            attempt->limit.async_wait([attempt](const boost::system::error_code& expired) {
                boost::system::error_code ignored;
                // Closing the socket makes the pending connect complete with an error, so an
                // attempt that runs out of time is counted in failed like a refused one.
                if (!expired) attempt->socket.close(ignored);
            });
            attempt->socket.async_connect(addresses[i],
                                          [&, attempt, i](const boost::system::error_code& result) {
                                              attempt->limit.cancel();
                                              if (result) {
                                                  ++failed;
                                              } else if (!winner) {
                                                  winner = i;
                                              } else {
                                                  // Another address connected first; this late
                                                  // connection is dropped.
                                                  boost::system::error_code ignored;
                                                  attempt->socket.close(ignored);
                                              }
                                          });
        });
    }
    // The overall deadline counts from the last scheduled start, so the last address still gets
    // the full connect_deadline. With spacing 200 ms, three addresses and a deadline of 5000 ms,
    // the wait ends after 5400 ms at the latest. With no addresses, failed == count holds from the
    // outset and the result is the connect error.
    const auto last_start = bounds.connect_spacing * static_cast<long>(count == 0 ? 0 : count - 1);
    detail::run_until(
        *io, [&] { return winner.has_value() || failed == count; },
        std::chrono::steady_clock::now() + last_start + bounds.connect_deadline);
    for (std::size_t i = 0; i < count; ++i) {
        attempts[i]->start.cancel();
        attempts[i]->limit.cancel();
        boost::system::error_code ignored;
        // An empty optional differs from every index, so without a winner all sockets are closed.
        if (winner != i) attempts[i]->socket.close(ignored);
    }
    // A context that has stopped or run out of work returns from run() at once until it is
    // restarted. The handlers refer to this function's locals, so they have to run before it
    // returns.
    io->restart();
    io->run();  // the cancelled operations' handlers
    if (!winner) return make_err(std::string("tcp_connect_timeout_or_failed"));

    auto socket = std::make_unique<tcp::socket>(std::move(attempts[*winner]->socket));
    boost::system::error_code ec;
    socket->set_option(tcp::no_delay(true), ec);
    if (ec) return make_err(std::string("tcp_configuration_failed"));
    // The socket works on this io_context, so the two are handed over together.
    return TcpConnection{std::move(io), std::move(socket)};
}

// Path and query stay percent-encoded and the fragment is left out. An empty path becomes "/", so
// a URL with only the query a=1 gives "/?a=1".
std::string upgrade_target(const boost::urls::url_view& url) {
    std::string target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
    if (url.has_query()) target += "?" + std::string(url.encoded_query());
    return target;
}

Result<WebSocket, UpgradeFailure> upgrade(TcpConnection connection,
                                          std::shared_ptr<TlsConfig> config,
                                          const UpgradeRequest& request, const Bounds& bounds) {
    auto impl = std::make_unique<detail::SocketImpl>();
    impl->io = std::move(connection.io);
    impl->config = config;
    impl->ws = std::make_unique<detail::WsStream>(std::move(*connection.socket), config->context());
    detail::SocketImpl& s = *impl;
    SSL* ssl = s.ws->next_layer().native_handle();
    // Has to come before the handshake, which uses the settings made on this SSL object.
    if (!config->prepare(ssl, request.host))
        return make_err(UpgradeFailure{false, {WsError::Kind::tls, {}, 0}, std::nullopt});

    bool done = false;
    boost::system::error_code ec;
    auto finished = [&](const boost::system::error_code& result, auto&&...) {
        done = true;
        ec = result;
    };
    s.ws->next_layer().async_handshake(asio::ssl::stream_base::client, finished);
    if (!detail::run_until(
            *s.io, [&] { return done; }, detail::deadline_after(bounds.handshake))) {
        // The handshake is still pending at this point, so the connection is shut before the
        // timeout is reported.
        s.shut();
        return make_err(UpgradeFailure{true, {}, std::nullopt});
    }
    if (ec) return make_err(UpgradeFailure{false, detail::to_ws_error(ec), std::nullopt});
    s.resumed = SSL_session_reused(ssl) == 1;

    // Each message goes out as a single frame instead of being split to fit the write buffer.
    s.ws->auto_fragment(false);
    // Copied because the stream stores the decorator, which must not depend on the caller's
    // request. set replaces a field of the same name, so the later of two equal names wins.
    const auto headers = request.headers;
    s.ws->set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers) req.set(name, value);
    }));
    websocket::response_type response;
    // Without this reset the second wait would see the TLS handshake's completion and end at once.
    // The second handshake has a full bounds.handshake of its own.
    done = false;
    s.ws->async_handshake(response, request.host_header, request.target, finished);
    if (!detail::run_until(
            *s.io, [&] { return done; }, detail::deadline_after(bounds.handshake))) {
        s.shut();
        return make_err(UpgradeFailure{true, {}, std::nullopt});
    }
    // The server answered, but not with a switch of protocols. A 302, for example, yields that
    // status and its Location value; the redirect is not followed here.
    if (ec == websocket::error::upgrade_declined) {
        UpgradeFailure failure{
            false, {WsError::Kind::http, {}, response.result_int()}, std::nullopt};
        if (auto it = response.find(detail::beast::http::field::location); it != response.end())
            failure.location = std::string(it->value());
        return make_err(std::move(failure));
    }
    if (ec) return make_err(UpgradeFailure{false, detail::to_ws_error(ec), std::nullopt});

    // The captured reference stays valid after the return because moving the unique_ptr leaves the
    // SocketImpl where it is.
    s.ws->control_callback([&s](websocket::frame_type kind, detail::beast::string_view) {
        if (kind != websocket::frame_type::close) return;
        s.close_seen = true;
    });
    s.read_timeout = bounds.io;
    s.write_timeout = bounds.io;
    return WebSocket(std::move(impl));
}

}  // namespace quendle::speech_socket
