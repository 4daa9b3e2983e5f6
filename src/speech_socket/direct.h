#pragma once
// A secure WebSocket to a realtime vendor outside the Speechmatics trust rule
// (Deepgram): the speech socket's resolver (so a debug build's connect-to
// applies), roots (and a debug build's extra CA) and bounds, but no DNS
// cache, no racing and no session resumption: the addresses are tried one
// after another, the TLS context is built for this one connection, and a
// redirect of the upgrade is a failure, never followed.
//
// Codes: "invalid_websocket_url" (not wss, or no host), "dns_failed",
// "dns_empty", "tcp_connect_timeout_or_failed", "tcp_configuration_failed",
// "tls" (also when the roots cannot be loaded), "handshake_timeout", and
// safe_error's codes ("http_302", "http_401", …).

#include <boost/url/url_view.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "speech_socket/websocket.h"

namespace quendle::speech_socket {

// `headers` join the client's own in the upgrade request.
Result<WebSocket, std::string> connect_direct(
    const boost::urls::url_view& url,
    const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace quendle::speech_socket
