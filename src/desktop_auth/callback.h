#pragma once
// The sign-in callback: the URL the web site sends the browser back to, which
// reaches us as a `quendle` link. Only "quendle://auth/callback" is accepted
// while no loopback listener runs, and none ever does (LISTENER_PORT stays 0).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/url.h"
#include "desktop_auth/error.h"

namespace quendle::desktop_auth {

namespace auth_loopback {

// The port of a loopback sign-in listener; 0 means none.
std::atomic<std::uint16_t>& LISTENER_PORT();
// None while LISTENER_PORT is 0.
std::optional<std::uint16_t> active_port();
// "http://127.0.0.1:{port}/callback".
std::string redirect_uri(std::uint16_t port);

}  // namespace auth_loopback

struct WebsiteCallback {
    std::string code;
    std::string state;
    std::string redirect_uri;
    // The decoded query pairs, in order (the campaign attribution reads them).
    FormPairs query;
};

// parse_callback_url_for_port with the active loopback port.
Result<WebsiteCallback, DesktopAuthCommandError> parse_callback_url(std::string_view url);
// Accepts "quendle://auth/callback" (scheme in any case, host "auth" exactly,
// no port) or, with a port, "http://127.0.0.1:{port}/callback"; no user
// information and no fragment, not even an empty one. The query may hold
// "code" and "state" once each and each campaign key ("utm_source", ... and
// "first_" + one of them) once, with a value of at most 100 bytes; the code
// is 16 to 512 bytes, the state 24 to 191, all counted after decoding.
Result<WebsiteCallback, DesktopAuthCommandError> parse_callback_url_for_port(
    std::string_view url, std::optional<std::uint16_t> active_port);

}  // namespace quendle::desktop_auth
