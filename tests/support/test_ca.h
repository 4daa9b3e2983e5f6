#pragma once
// A certificate authority made at test time (EC P-256, valid for a day unless
// told otherwise), and the server certificates it issues for the production
// host names that the stand-in servers answer for. Nothing is read from or
// written to disk here; the development service keeps its authority in files
// of its own and loads it back with from_pem().

#include <memory>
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
    explicit TestCertificateAuthority(const std::string& common_name = "Quendle Test Root",
                                      int valid_days = 1);
    // An authority saved before (its certificate and key); none when either
    // does not parse, the key is not the certificate's, or it would not outlast
    // the server certificates it issues (30 days).
    static std::unique_ptr<TestCertificateAuthority> from_pem(const std::string& ca_pem,
                                                              const std::string& key_pem);
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The root to trust (the client's extra CA).
    const std::string& ca_pem() const { return ca_pem_; }
    std::string key_pem() const;
    // A server certificate for the names (DNS names; IPv4 literals become IP entries).
    IssuedCertificate issue(const std::vector<std::string>& names) const;

  private:
    struct Unloaded {};
    explicit TestCertificateAuthority(Unloaded);
    struct Impl;
    Impl* impl_;
    std::string ca_pem_;
};

}  // namespace quendle::testing
