#include "common/network_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "desktop_auth/client_state.h"
#include "support/service_stand_in.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace quendle {
namespace {

TEST(NetworkConfig, ConnectToEntries) {
    struct Case {
        const char* name;
        const char* value;
        std::vector<ConnectTo> entries;  // empty: refused
    };
    const Case cases[] = {
        {"one entry",
         "api.quendle.com:443:127.0.0.1:8443",
         {{"api.quendle.com", 443, "127.0.0.1", 8443}}},
        {"two entries",
         "a.example:443:127.0.0.1:1,b.example:80:localhost:65535",
         {{"a.example", 443, "127.0.0.1", 1}, {"b.example", 80, "localhost", 65535}}},
        {"IPv6 address",
         "api.quendle.com:443:[::1]:8443",
         {{"api.quendle.com", 443, "[::1]", 8443}}},
        {"empty value", "", {}},
        {"empty entry", "a.example:443:127.0.0.1:1,", {}},
        {"blank", "a.example:443: 127.0.0.1:1", {}},
        {"three parts", "a.example:443:127.0.0.1", {}},
        {"port 0", "a.example:0:127.0.0.1:1", {}},
        {"port 65536", "a.example:443:127.0.0.1:65536", {}},
        {"port with a sign", "a.example:+443:127.0.0.1:1", {}},
        {"host that is an IPv6 address", "[::1]:443:127.0.0.1:1", {}},
        {"empty host", ":443:127.0.0.1:1", {}},
        {"IPv6 without brackets", "a.example:443:::1:1", {}},
        {"bad address", "a.example:443:127.0.0.1/8:1", {}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_connect_to(c.value);
        if (c.entries.empty()) {
            EXPECT_FALSE(parsed.ok()) << c.name;
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error();
        EXPECT_EQ(parsed.value(), c.entries) << c.name;
    }
    // The brackets are part of the stored address, so joining the four parts with colons gives the
    // input back.
    EXPECT_EQ(parse_connect_to("a.example:443:[::1]:8443").value()[0].text(),
              "a.example:443:[::1]:8443");
}

TEST(NetworkConfig, ExtraCaFile) {
    testing::TempDir dir;
    testing::TestCertificateAuthority ca;
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(dir / "ca.pem") << ca.ca_pem();
    std::ofstream(dir / "empty.pem") << "no certificate here\n";
    EXPECT_EQ(read_extra_ca_file(dir / "ca.pem").value(), ca.ca_pem());
    EXPECT_EQ(read_extra_ca_file(dir / "empty.pem").error(), "holds no certificate");
    EXPECT_EQ(read_extra_ca_file(dir / "missing.pem").error(),
              "cannot be read (No such file or directory)");
}

TEST(NetworkConfig, FromTheEnvironment) {
    testing::TempDir dir;
    testing::TestCertificateAuthority ca;
    std::ofstream(dir / "ca.pem") << ca.ca_pem();
    struct Case {
        const char* name;
        const char* connect_to;  // null: unset
        std::string ca_file;     // empty: unset
        const char* error;       // null: accepted
    };
    const Case cases[] = {
        {"neither", nullptr, "", nullptr},
        {"both", "api.quendle.com:443:127.0.0.1:8443", dir / "ca.pem", nullptr},
        {"malformed entry", "api.quendle.com:443", "",
         "QUENDLE_CONNECT_TO is malformed: entry \"api.quendle.com:443\": expected "
         "HOST:PORT:ADDRESS:PORT"},
        {"set but empty", "", "", "QUENDLE_CONNECT_TO is malformed: empty entry"},
        {"missing CA file", nullptr, dir / "missing.pem",
         "QUENDLE_EXTRA_CA_FILE {dir}/missing.pem cannot be read (No such file or directory)"},
    };
    for (const auto& c : cases) {
        // Tests the pointer, not the text: the "" row must set the variable to an empty value,
        // which is refused, while null leaves it unset, which is accepted.
        if (c.connect_to) ::setenv("QUENDLE_CONNECT_TO", c.connect_to, 1);
        if (!c.ca_file.empty()) ::setenv("QUENDLE_EXTRA_CA_FILE", c.ca_file.c_str(), 1);
        ::setenv("QUENDLE_DEBUG", "", 1);
        ::testing::internal::CaptureStderr();
        // Runs while stderr is captured and QUENDLE_DEBUG is set. The variables are cleared before
        // the checks, because a failed ASSERT returns at once and would leave them set for later
        // tests.
        auto config = network_config_from_environment();
        const std::string log = ::testing::internal::GetCapturedStderr();
        ::unsetenv("QUENDLE_DEBUG");
        ::unsetenv("QUENDLE_CONNECT_TO");
        ::unsetenv("QUENDLE_EXTRA_CA_FILE");
        if (c.error) {
            std::string expected = c.error;
            // The temporary path is known only at run time, so the row's literal holds {dir}, five
            // characters, and the real path goes in here.
            if (auto at = expected.find("{dir}"); at != std::string::npos)
                expected.replace(at, 5, dir.path().string());
            ASSERT_FALSE(config.ok()) << c.name;
            EXPECT_EQ(config.error(), expected) << c.name;
            continue;
        }
        ASSERT_TRUE(config.ok()) << c.name << ": " << config.error();
        EXPECT_EQ(config.value().connect_to.size(), c.connect_to ? 1u : 0u) << c.name;
        EXPECT_EQ(config.value().extra_ca_pem, c.ca_file.empty() ? "" : ca.ca_pem()) << c.name;
        // The log is compared whole, connect-to line before CA line, so the row with neither
        // setting expects no output on stderr.
        std::string lines;
        if (c.connect_to)
            lines += std::string("[quendle] network: connect-to ") + c.connect_to + "\n";
        if (!c.ca_file.empty()) lines += "[quendle] network: extra CA file " + c.ca_file + "\n";
        EXPECT_EQ(log, lines) << c.name;
    }
}

TEST(NetworkConfig, TheDesktopClientReachesTheConfiguredHost) {
    testing::ServiceStandIn service;
    NetworkConfig config;
    for (const auto& entry : service.connect_to())
        config.connect_to.push_back(parse_connect_to(entry).value()[0]);
    config.extra_ca_pem = service.ca_pem();
    set_network_config(config);
    // If this empty configuration replaced the first, the request below would lose its
    // redirection.
    set_network_config(NetworkConfig{});
    EXPECT_EQ(network_config().extra_ca_pem, service.ca_pem()) << "the first setting stays";

    // A client built with the default options: what start-up gives every client.
    desktop_auth::ClientState state;
    desktop_auth::ScopedClientState installed(state);
    HttpRequest request;
    request.url = "https://api.quendle.com/api/desktop/account";
    auto answer = desktop_auth::http_client().value()->send(request);
    ASSERT_TRUE(answer.ok()) << answer.error().reason;
    EXPECT_EQ(answer.value().status, 401u);
    EXPECT_EQ(service.requests(testing::kAccountPath).size(), 1u);
}

}  // namespace
}  // namespace quendle
