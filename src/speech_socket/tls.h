#pragma once
// The TLS client configuration of the realtime speech connections: the
// built-in roots as the only trust anchors (a debug build's extra CA beside
// them), TLS 1.2 at least, and the newest session of every host kept for
// resumption.

#include <openssl/ssl.h>

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace boost::asio::ssl {
class context;
}

namespace quendle::speech_socket {

// The one root whose name constraint limits it to names under "tr".
inline constexpr char kTubitakRootName[] = "TUBITAK Kamu SM SSL Kok Sertifikasi - Surum 1";

class TlsConfig {
  public:
    // `roots` and `extra_ca_pem` hold PEM certificates. The system's own
    // store, SSL_CERT_FILE and SSL_CERT_DIR are never read.
    static Result<std::shared_ptr<TlsConfig>, std::string> build(
        std::span<const std::string_view> roots, std::string_view extra_ca_pem);
    ~TlsConfig();
    TlsConfig(const TlsConfig&) = delete;
    TlsConfig& operator=(const TlsConfig&) = delete;

    boost::asio::ssl::context& context() { return *context_; }
    std::size_t root_count() const { return root_count_; }

    // Readies one connection to `host`: server name, certificate name check,
    // and the host's newest session offered for resumption.
    bool prepare(SSL* ssl, const std::string& host);

  private:
    TlsConfig();
    static int on_new_session(SSL* ssl, SSL_SESSION* session);

    std::unique_ptr<boost::asio::ssl::context> context_;
    std::size_t root_count_ = 0;
    // Copies, never the connection's own session: OpenSSL marks a session
    // that its connection ended without close_notify as not resumable.
    std::mutex mu_;
    std::map<std::string, SSL_SESSION*> sessions_;
};

}  // namespace quendle::speech_socket
