#pragma once
// A certificate authority made at test time (EC P-256, valid for a day), and
// the server certificates it issues for the production host names that the
// stand-in servers answer for. Nothing is read from or written to disk.

#include <string>
#include <vector>

namespace quendle::testing {

struct IssuedCertificate {
    std::string certificate_pem;
    std::string private_key_pem;
};

class TestCertificateAuthority {
  public:
    // `common_name` names the root (a test may stand it in for a real one).
    explicit TestCertificateAuthority(const std::string& common_name = "Quendle Test Root");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The root to trust (the client's extra CA).
    const std::string& ca_pem() const { return ca_pem_; }
    // A server certificate for the names (DNS names; IPv4 literals become IP entries).
    IssuedCertificate issue(const std::vector<std::string>& names) const;

  private:
    struct Impl;
    Impl* impl_;
    std::string ca_pem_;
};

}  // namespace quendle::testing
