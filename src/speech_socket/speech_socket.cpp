/*
 * Opens a realtime WebSocket by running trust check, DNS, TCP, then TLS and upgrade in a loop,
 * where a redirect replaces the URL and starts the whole sequence again. Because the trust check
 * heads the loop, a redirect's target passes the same test as the first URL. DNS entries and the
 * TLS configuration come from the shared state(), so repeated connections reuse them. The open
 * socket leaves inside a Managed, which closes it when dropped.
 */
#include "speech_socket/speech_socket.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "common/encoding.h"
#include "speech_socket/client.h"

namespace quendle::speech_socket {
namespace {

constexpr int kMaxRedirects = 3;

std::string lower_host(const boost::urls::url_view& url) {
    return to_lower_ascii(url.encoded_host());
}

std::optional<boost::urls::url> redirect_target(const boost::urls::url& current,
                                                const std::optional<std::string>& location) {
    if (!location || !is_header_value_text(*location)) return std::nullopt;
    auto reference = boost::urls::parse_uri_reference(*location);
    if (!reference) return std::nullopt;
    boost::urls::url target;
    if (!boost::urls::resolve(current, *reference, target)) return std::nullopt;
    return target;
}

// The difference is unsigned, so a clock reading at or before the start gives 0 instead of
// wrapping to a huge number.
std::uint64_t since(Clock& clock, std::uint64_t start_ms) {
    const std::uint64_t now = clock.steady_ms();
    return now > start_ms ? now - start_ms : 0;
}

}  // namespace

Managed::Managed(WebSocket socket, Millis close_wait)
    : socket_(std::move(socket)), close_wait_(close_wait) {}

Managed& Managed::operator=(Managed&& other) noexcept {
    if (this != &other) {
        // The socket held so far is closed first, so an assignment can block for up to
        // close_wait_. It uses the old wait, which is replaced only afterwards.
        drop();
        socket_ = std::move(other.socket_);
        // Moving from an optional leaves it engaged; without this reset the other object's
        // destructor would call close_within on a moved-from socket.
        other.socket_.reset();
        close_wait_ = other.close_wait_;
    }
    return *this;
}

Managed::~Managed() {
    drop();
}

// Leaves the optional empty, so a further call does nothing.
void Managed::drop() {
    if (socket_) socket_->close_within(close_wait_);
    socket_.reset();
}

bool trusted(const boost::urls::url_view& url) {
    if (to_lower_ascii(url.scheme()) != "wss" || !url.has_authority()) return false;
    const std::string host = lower_host(url);
    // Escapes and anything outside ASCII would name another host than the
    // text that passed the suffix test.
    for (unsigned char c : host) {
        if (c == '%' || c > 0x7E) return false;
    }
    const std::string_view suffix = kRealtimeDomainSuffix;
    // The suffix begins with a dot, so "xrt.speechmatics.com" fails, and the size test refuses the
    // bare suffix with no label before it.
    if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
    const bool explicit_port = url.has_port() && !url.port().empty();
    if ((explicit_port ? url.port_number() : 443) != 443) return false;
    const bool password = url.has_password() && !url.encoded_password().empty();
    return url.encoded_user().empty() && !password;
}

Result<Managed, std::string> connect(std::string_view url_text, const std::string& diagnostics_id,
                                     const std::string& channel) {
    auto parsed = boost::urls::parse_uri(url_text);
    if (!parsed) return make_err(std::string("invalid_websocket_url"));
    boost::urls::url url = *parsed;
    SocketState& s = state();
    Clock& clock = s.clock();
    const Bounds& bounds = s.options().bounds;

    for (int attempt = 0;; ++attempt) {
        if (!trusted(url)) return make_err(std::string("untrusted_websocket_url"));
        // The start is taken anew on each pass, so the reported times cover only the hop that
        // succeeded, while "redirects" counts the hops before it.
        const std::uint64_t start = clock.steady_ms();
        const std::string host = lower_host(url);
        auto addresses = resolve(host);
        if (!addresses) return make_err(std::move(addresses).error());
        const std::uint64_t dns_ms = since(clock, start);

        auto tcp = connect_tcp(addresses.value(), bounds, s.options().tcp_attempt_started);
        if (!tcp) {
            // The addresses may be stale: the next connection resolves again.
            if (tcp.error() == "tcp_connect_timeout_or_failed") forget_dns(host);
            return make_err(std::move(tcp).error());
        }
        const std::uint64_t tcp_done = since(clock, start);
        // Both readings run from the same start, so the stage's own time is their difference: DNS
        // done at 20 ms and TCP at 65 ms give 45 ms.
        const std::uint64_t tcp_ms = tcp_done > dns_ms ? tcp_done - dns_ms : 0;

        auto config = s.tls_config();
        if (!config) return make_err(std::string("tls"));
        // The host serves as the Host header too, without a port, because trusted has already
        // required 443.
        auto opened = upgrade(std::move(tcp).value(), config.value(),
                              UpgradeRequest{host, host, upgrade_target(url), {}}, bounds);
        if (opened) {
            const std::uint64_t total = since(clock, start);
            const std::uint64_t tls_websocket_ms = total > tcp_done ? total - tcp_done : 0;
            if (s.options().diagnostics) {
                s.options().diagnostics(diagnostics_id, "transport_ready",
                                        SortedJson{{"channel", channel},
                                                   {"dns_ms", dns_ms},
                                                   {"redirects", attempt},
                                                   {"tcp_ms", tcp_ms},
                                                   {"tls_resumed", opened.value().tls_resumed()},
                                                   {"tls_websocket_ms", tls_websocket_ms}});
            }
            return Managed(std::move(opened).value(), bounds.close_wait);
        }
        const UpgradeFailure& failure = opened.error();
        if (failure.timed_out) return make_err(std::string("handshake_timeout"));
        const unsigned status = failure.error.http_status;
        // Passes 0, 1 and 2 may follow a redirect; a 302 on pass 3 is reported through safe_error
        // like other HTTP failures.
        const bool redirect = failure.error.kind == WsError::Kind::http && status >= 300 &&
                              status < 400 && attempt < kMaxRedirects;
        if (!redirect) return make_err(safe_error(failure.error));
        auto next = redirect_target(url, failure.location);
        if (!next) return make_err(std::string("invalid_websocket_redirect"));
        url = std::move(*next);
    }
}

}  // namespace quendle::speech_socket
