/*
 * Issues a server certificate for the host names, loads it with its key into the TLS context, and
 * returns once the acceptor is listening, with the root and port a client needs.
 */
#include "support/loopback_tls.h"

#include "support/test_ca.h"

namespace quendle::testing {
namespace {

// Set once before any listener starts, read by the listeners afterwards.
std::shared_ptr<const TestCertificateAuthority>& process_authority() {
    // Starts as a null pointer, meaning no shared authority. The heap object is never deleted, so
    // it stays valid during process exit.
    static auto* ca = new std::shared_ptr<const TestCertificateAuthority>();
    return *ca;
}

}  // namespace

void issue_every_certificate_from(std::shared_ptr<const TestCertificateAuthority> ca) {
    process_authority() = std::move(ca);
}

LoopbackListener listen_on_loopback(boost::asio::ssl::context& tls,
                                    boost::asio::ip::tcp::acceptor& acceptor,
                                    const std::vector<std::string>& host_names,
                                    const std::string& ca_name) {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    std::shared_ptr<const TestCertificateAuthority> ca = process_authority();
    // `ca_name` counts only here; a shared authority keeps its own name.
    if (!ca) ca = std::make_shared<TestCertificateAuthority>(ca_name);
    auto issued = ca->issue(host_names);
    tls.use_certificate_chain(asio::buffer(issued.certificate_pem));
    tls.use_private_key(asio::buffer(issued.private_key_pem), asio::ssl::context::pem);

    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    // Port 0 was bound, so the real port is known only from the bound socket.
    return {ca->ca_pem(), acceptor.local_endpoint().port()};
}

}  // namespace quendle::testing
