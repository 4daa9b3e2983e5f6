#include "speech_socket/tls.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl/context.hpp>

#include "common/encoding.h"

namespace quendle::speech_socket {
namespace {

// The host name a connection was readied for, read back when its session
// arrives (a TLS 1.3 ticket comes after the handshake).
int host_index() {
    static const int index = SSL_get_ex_new_index(
        0, nullptr, nullptr, nullptr, [](void*, void* host, CRYPTO_EX_DATA*, int, long, void*) {
            delete static_cast<std::string*>(host);
        });
    return index;
}

// The configuration a context belongs to. Not the context's "app data":
// Asio keeps its own verify callback there.
int config_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::string common_name(X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at < 0) return {};
    unsigned char* utf8 = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (length < 0) return {};
    std::string name(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return name;
}

bool under_tr(std::string_view name) {
    const std::string lower = to_lower_ascii(name);
    return lower == "tr" || (lower.size() > 3 && lower.ends_with(".tr"));
}

// Every DNS name the certificate carries lies under "tr".
bool dns_names_under_tr(X509* certificate) {
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (!names) return true;
    bool all = true;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && all; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type != GEN_DNS) continue;
        const ASN1_IA5STRING* dns = name->d.dNSName;
        all = under_tr(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                        static_cast<std::size_t>(ASN1_STRING_length(dns))));
    }
    GENERAL_NAMES_free(names);
    return all;
}

// Mozilla constrains the TUBITAK root to Turkish names; the store cannot say
// so, so the constraint is applied here, once the chain is otherwise good.
int verify_chain(int ok, X509_STORE_CTX* store) {
    if (!ok || X509_STORE_CTX_get_error_depth(store) != 0) return ok;
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
    const int length = sk_X509_num(chain);
    if (length < 1 || common_name(sk_X509_value(chain, length - 1)) != kTubitakRootName) return 1;
    for (int i = 0; i < length - 1; ++i) {
        if (!dns_names_under_tr(sk_X509_value(chain, i))) {
            X509_STORE_CTX_set_error(store, X509_V_ERR_PERMITTED_VIOLATION);
            return 0;
        }
    }
    return 1;
}

// Adds every certificate of the PEM text; the number added.
std::size_t add_pem(X509_STORE* store, std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return 0;
    std::size_t added = 0;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, certificate) == 1) ++added;
        X509_free(certificate);
    }
    ERR_clear_error();  // the end of the text reads as a "no start line" error
    BIO_free(bio);
    return added;
}

}  // namespace

TlsConfig::TlsConfig() = default;

TlsConfig::~TlsConfig() {
    for (auto& [host, session] : sessions_) SSL_SESSION_free(session);
}

Result<std::shared_ptr<TlsConfig>, std::string> TlsConfig::build(
    std::span<const std::string_view> roots, std::string_view extra_ca_pem) {
    std::shared_ptr<TlsConfig> config(new TlsConfig());
    try {
        config->context_ =
            std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    } catch (const boost::system::system_error& e) {
        return make_err(std::string("TLS context: ") + e.what());
    }
    SSL_CTX* ctx = config->context_->native_handle();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
        return make_err(std::string("TLS context: minimum version"));
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (std::string_view root : roots) config->root_count_ += add_pem(store, root);
    if (!extra_ca_pem.empty() && add_pem(store, extra_ca_pem) == 0)
        return make_err(std::string("TLS context: no certificate in the extra CA"));
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_chain);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, &TlsConfig::on_new_session);
    if (SSL_CTX_set_ex_data(ctx, config_index(), config.get()) != 1)
        return make_err(std::string("TLS context: session store"));
    return config;
}

bool TlsConfig::prepare(SSL* ssl, const std::string& host) {
    auto* owned = new std::string(host);
    if (SSL_set_ex_data(ssl, host_index(), owned) != 1) {
        delete owned;
        return false;
    }
    // Names as the web's TLS clients check them: the subject's common name
    // never stands in for a missing DNS name.
    SSL_set_hostflags(ssl,
                      X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1)
        return false;
    std::lock_guard lock(mu_);
    auto it = sessions_.find(host);
    if (it != sessions_.end()) SSL_set_session(ssl, it->second);
    return true;
}

int TlsConfig::on_new_session(SSL* ssl, SSL_SESSION* session) {
    auto* config =
        static_cast<TlsConfig*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), config_index()));
    const auto* host = static_cast<const std::string*>(SSL_get_ex_data(ssl, host_index()));
    if (!config || !host) return 0;
    SSL_SESSION* copy = SSL_SESSION_dup(session);
    if (!copy) return 0;
    std::lock_guard lock(config->mu_);
    SSL_SESSION*& kept = config->sessions_[*host];
    if (kept) SSL_SESSION_free(kept);
    kept = copy;
    return 0;  // the connection keeps its own reference
}

}  // namespace quendle::speech_socket
