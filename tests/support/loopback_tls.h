#pragma once
// The listening side every TLS stand-in shares: a certificate for the
// production host names from a CA made at test time, and an acceptor on a
// free loopback port.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace quendle::testing {

struct LoopbackListener {
    std::string ca_pem;  // the root the client trusts as its extra CA
    std::uint16_t port = 0;
};

// Loads the server certificate into `tls` and opens `acceptor` on 127.0.0.1;
// `ca_name` names the CA (a test may stand it in for a real root).
LoopbackListener listen_on_loopback(boost::asio::ssl::context& tls,
                                    boost::asio::ip::tcp::acceptor& acceptor,
                                    const std::vector<std::string>& host_names,
                                    const std::string& ca_name = "Quendle Test Root");

}  // namespace quendle::testing
