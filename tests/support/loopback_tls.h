#pragma once
// The listening side every TLS stand-in shares: a certificate for the
// production host names from a CA made at test time, and an acceptor on a
// free loopback port.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quendle::testing {

class TestCertificateAuthority;

struct LoopbackListener {
    std::string ca_pem;  // the root the client trusts as its extra CA
    std::uint16_t port = 0;
};

// Loads the server certificate into `tls` and opens `acceptor` on 127.0.0.1;
// `ca_name` names the CA (a test may stand it in for a real root). The CA is
// a fresh one per listener unless the process chose one for every listener.
LoopbackListener listen_on_loopback(boost::asio::ssl::context& tls,
                                    boost::asio::ip::tcp::acceptor& acceptor,
                                    const std::vector<std::string>& host_names,
                                    const std::string& ca_name = "Quendle Test Root");

// From now on every listener's certificate comes from `ca` and its root is
// `ca`'s. For a process that serves the stand-ins for days (the development
// service), whose one root the client keeps trusting across restarts; only
// that service's own tests call it besides. Call it before the first listener starts.
void issue_every_certificate_from(std::shared_ptr<const TestCertificateAuthority> ca);

}  // namespace quendle::testing
