/*
 * Builds a small certificate authority on OpenSSL: a self-signed root, freshly generated or loaded
 * from PEM, that issues short-lived server certificates. Both kinds start from the same unsigned
 * certificate, then gain an issuer and extensions, and are signed last, because the signature
 * covers everything before it. Results leave as PEM text, while the authority keeps its own key
 * and certificate until it is destroyed.
 */
#include "support/test_ca.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace quendle::testing {
namespace {

// A server certificate never lives longer than this, whatever its root's life.
constexpr int kMaxServerDays = 30;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key generation");
    return key;
}

// `issuer` and `cert` are the same for a root. The context lets values such as "hash" and
// "keyid:always" be computed from the certificates, so the key must already be set.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so the original is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Subject, validity and key; the issuer and extensions follow.
X509* new_certificate(EVP_PKEY* key, const std::string& common_name, int valid_days) {
    X509* cert = X509_new();
    check(cert != nullptr, "certificate");
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit cleared, the serial fits 16 octets as a positive DER integer and needs no
    // leading zero octet.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Starting an hour in the past lets a client whose clock runs slightly behind accept the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24L * 3600 * valid_days);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    return cert;
}

std::string to_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it is copied out before BIO_free.
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string to_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

}  // namespace

struct TestCertificateAuthority::Impl {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    int valid_days = 1;
};

// Leaves key and certificate null for from_pem() to fill; the OpenSSL free functions accept null,
// so a half-loaded object can still be destroyed.
TestCertificateAuthority::TestCertificateAuthority(Unloaded) : impl_(new Impl) {}

TestCertificateAuthority::TestCertificateAuthority(const std::string& common_name, int valid_days)
    : impl_(new Impl) {
    impl_->valid_days = valid_days;
    impl_->key = new_key();
    impl_->cert = new_certificate(impl_->key, common_name, valid_days);
    // Issuer equal to subject makes this a self-issued root.
    X509_set_issuer_name(impl_->cert, X509_get_subject_name(impl_->cert));
    add_extension(impl_->cert, impl_->cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(impl_->cert, impl_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(impl_->cert, impl_->cert, NID_subject_key_identifier, "hash");
    check(X509_sign(impl_->cert, impl_->key, EVP_sha256()) > 0, "root signature");
    ca_pem_ = to_pem(impl_->cert);
}

// Returns null when either PEM does not parse, the key does not belong to the certificate, or the
// root expires too soon.
std::unique_ptr<TestCertificateAuthority> TestCertificateAuthority::from_pem(
    const std::string& ca_pem, const std::string& key_pem) {
    std::unique_ptr<TestCertificateAuthority> ca(new TestCertificateAuthority(Unloaded{}));
    BIO* cert_bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
    ca->impl_->cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    ca->impl_->key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    if (!ca->impl_->cert || !ca->impl_->key ||
        X509_check_private_key(ca->impl_->cert, ca->impl_->key) != 1)
        return nullptr;
    // The root must outlast every server certificate it issues, or a client
    // would refuse a chain that looks fine.
    ca->impl_->valid_days = kMaxServerDays;
    // With a limit of 30 days the root must be valid for more than 31 days from now. X509_cmp_time
    // returns 0 on an error, so `<= 0` also refuses an unreadable date.
    time_t outlasting = time(nullptr) + 24L * 3600 * (kMaxServerDays + 1);
    if (X509_cmp_time(X509_get0_notAfter(ca->impl_->cert), &outlasting) <= 0) return nullptr;
    ca->ca_pem_ = to_pem(ca->impl_->cert);
    return ca;
}

std::string TestCertificateAuthority::key_pem() const {
    return to_pem(impl_->key);
}

TestCertificateAuthority::~TestCertificateAuthority() {
    X509_free(impl_->cert);
    EVP_PKEY_free(impl_->key);
    delete impl_;
}

IssuedCertificate TestCertificateAuthority::issue(const std::vector<std::string>& names) const {
    check(!names.empty(), "no names");
    EVP_PKEY* key = new_key();
    // A root made for 365 days issues for 30, one made for 7 days issues for 7. The first name
    // also becomes the common name.
    X509* cert = new_certificate(key, names.front(), std::min(impl_->valid_days, kMaxServerDays));
    X509_set_issuer_name(cert, X509_get_subject_name(impl_->cert));
    std::string alt;
    for (const auto& name : names) {
        in_addr ip{};
        if (!alt.empty()) alt.push_back(',');
        alt.append(inet_pton(AF_INET, name.c_str(), &ip) == 1 ? "IP:" : "DNS:");
        alt.append(name);
    }
    add_extension(cert, impl_->cert, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, impl_->cert, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, impl_->cert, NID_ext_key_usage, "serverAuth");
    add_extension(cert, impl_->cert, NID_subject_alt_name, alt);
    add_extension(cert, impl_->cert, NID_subject_key_identifier, "hash");
    // Copies the root's subject key identifier, so the root must carry one; "always" makes this
    // fail if it cannot be found.
    add_extension(cert, impl_->cert, NID_authority_key_identifier, "keyid:always");
    // Signed with the root's key, not the new one, which only goes out in the result.
    check(X509_sign(cert, impl_->key, EVP_sha256()) > 0, "server signature");
    IssuedCertificate issued{to_pem(cert), to_pem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return issued;
}

}  // namespace quendle::testing
