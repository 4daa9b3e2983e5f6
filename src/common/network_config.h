#pragma once
// Where a debug build's network connections go. Two variables, read once at
// start and only by debug builds (a release build has neither name in it):
//   QUENDLE_CONNECT_TO     HOST:PORT:ADDRESS:PORT[,...]: a connection to
//                          HOST:PORT goes to ADDRESS:PORT instead, while the
//                          URL, the Host header, SNI and the certificate name
//                          stay those of HOST;
//   QUENDLE_EXTRA_CA_FILE  a PEM file whose certificates are trusted beside
//                          the usual roots.
// Every client of the maker's hosts reads the one configuration they make:
// the desktop HTTP client, the update check, the analytics upload and the
// WebSocket resolver. A malformed value ends start-up: a debug build never
// quietly talks to the real host when it was told otherwise.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quendle {

struct ConnectTo {
    std::string host;
    std::uint16_t port = 0;
    // An IP address (IPv6 in brackets) or a host name.
    std::string address;
    std::uint16_t address_port = 0;

    // "HOST:PORT:ADDRESS:PORT", the form libcurl's connect-to list takes.
    std::string text() const;
    bool operator==(const ConnectTo&) const = default;
};

struct NetworkConfig {
    std::vector<ConnectTo> connect_to;
    // The PEM text of the extra roots; empty when there are none.
    std::string extra_ca_pem;
};

// Comma-separated entries, no blanks, no empty entry, both ports 1 to 65535.
// The error says what is wrong.
Result<std::vector<ConnectTo>, std::string> parse_connect_to(std::string_view value);

// The file's text when it is readable and holds at least one PEM certificate.
Result<std::string, std::string> read_extra_ca_file(const std::string& path);

// The configuration the environment asks for, with the debug lines
// "network: connect-to {value}" and "network: extra CA file {path}". The error
// is the one line to print before leaving with status 101; it names the
// variable. A release build reads nothing and returns the empty configuration.
Result<NetworkConfig, std::string> network_config_from_environment();

// The process's configuration: empty until set_network_config, which start-up
// calls once (a second call is ignored).
const NetworkConfig& network_config();
void set_network_config(NetworkConfig config);

}  // namespace quendle
