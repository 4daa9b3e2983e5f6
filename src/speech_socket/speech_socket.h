#pragma once
// The secure WebSocket to the Speechmatics realtime service, opened as fast
// as the network allows: cached addresses, raced TCP attempts, resumable TLS
// sessions, at most three redirects of the upgrade, and one "transport_ready"
// record with the time of each stage. Every failure is a short code that
// carries no URL, token or server text.
//
// Codes of connect: "invalid_websocket_url", "untrusted_websocket_url",
// "dns_failed", "dns_empty", "tcp_connect_timeout_or_failed" (the host's DNS
// entry is forgotten), "tcp_configuration_failed", "handshake_timeout",
// "invalid_websocket_redirect", and safe_error's codes ("tls", "http_401", …).

#include <boost/url/url_view.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "speech_socket/state.h"
#include "speech_socket/websocket.h"

namespace quendle::speech_socket {

// Owns an open WebSocket and closes it politely but within the state's
// close_wait when dropped: a close frame without code, the peer's close
// awaited (a failed read ends the wait at once), then the socket closed.
// Neither copied nor shared between threads.
class Managed {
  public:
    Managed(WebSocket socket, Millis close_wait);
    Managed(Managed&&) noexcept = default;
    Managed& operator=(Managed&&) noexcept;
    ~Managed();

    WebSocket& socket() { return *socket_; }
    WebSocket* operator->() { return &*socket_; }

  private:
    void drop();
    std::optional<WebSocket> socket_;
    Millis close_wait_;
};

// wss, a host under the Speechmatics realtime domain (ASCII, compared in
// lower case), port 443 (explicit or not), no user name, no password.
bool trusted(const boost::urls::url_view& url);

// Opens the URL (token already in its query). `diagnostics_id` and `channel`
// only label the "transport_ready" record.
Result<Managed, std::string> connect(std::string_view url, const std::string& diagnostics_id,
                                     const std::string& channel);

}  // namespace quendle::speech_socket
