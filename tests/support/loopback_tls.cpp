#include "support/loopback_tls.h"

#include "support/test_ca.h"

namespace quendle::testing {

LoopbackListener listen_on_loopback(boost::asio::ssl::context& tls,
                                    boost::asio::ip::tcp::acceptor& acceptor,
                                    const std::vector<std::string>& host_names,
                                    const std::string& ca_name) {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    TestCertificateAuthority ca(ca_name);
    auto issued = ca.issue(host_names);
    tls.use_certificate_chain(asio::buffer(issued.certificate_pem));
    tls.use_private_key(asio::buffer(issued.private_key_pem), asio::ssl::context::pem);

    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    return {ca.ca_pem(), acceptor.local_endpoint().port()};
}

}  // namespace quendle::testing
