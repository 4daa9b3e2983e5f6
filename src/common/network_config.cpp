/*
 * Builds the process's network settings from connect-to entries and an extra PEM file, and holds
 * the installed copy. Only a debug build reads the environment; otherwise the result is empty.
 * Reading and installing are separate steps: network_config_from_environment returns a checked
 * value or an error, and set_network_config publishes one for network_config to hand out. Until
 * that happens, readers get an empty configuration.
 */
#include "common/network_config.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "common/debug_log.h"

namespace quendle {
namespace {

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Dot-separated labels of letters, digits and inner hyphens.
bool is_host_name(std::string_view text) {
    // 253 characters for the name and 63 for a label are the DNS limits.
    if (text.empty() || text.size() > 253) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        // With no dot left, the count is still large enough for substr to run to the end. "a..b"
        // and "a." both yield an empty label and are refused.
        const std::string_view label = text.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            if (!is_label_char(c)) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// IPv6 counts only inside brackets, so a bare ::1 is refused. The 16 bytes hold either kind of
// address, and the copies give inet_pton the terminated string it needs.
bool is_ip_address(std::string_view text) {
    unsigned char buffer[16];
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        const std::string inner(text.substr(1, text.size() - 2));
        return ::inet_pton(AF_INET6, inner.c_str(), buffer) == 1;
    }
    const std::string plain(text);
    return ::inet_pton(AF_INET, plain.c_str(), buffer) == 1;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // At most five digits keeps the value at 99999 or less, so the sum cannot overflow before the
    // range check. Leading zeros pass: "00443" is 443.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Splits at the first two colons and at the last one. "a:443:[::1]:8443" gives host "a", port 443,
// then "[::1]:8443", whose last colon parts the address "[::1]" from port 8443.
Result<ConnectTo, std::string> parse_entry(std::string_view entry) {
    auto bad = [&](const char* why) {
        return make_err("entry \"" + std::string(entry) + "\": " + why);
    };
    if (entry.empty()) return make_err(std::string("empty entry"));
    const std::size_t first = entry.find(':');
    if (first == std::string_view::npos) return bad("expected HOST:PORT:ADDRESS:PORT");
    const std::size_t second = entry.find(':', first + 1);
    if (second == std::string_view::npos) return bad("expected HOST:PORT:ADDRESS:PORT");
    const std::string_view rest = entry.substr(second + 1);
    // An IPv6 address carries colons of its own inside its brackets.
    const std::size_t address_end = rest.rfind(':');
    if (address_end == std::string_view::npos) return bad("expected HOST:PORT:ADDRESS:PORT");

    ConnectTo out;
    out.host = std::string(entry.substr(0, first));
    out.address = std::string(rest.substr(0, address_end));
    auto port = parse_port(entry.substr(first + 1, second - first - 1));
    auto address_port = parse_port(rest.substr(address_end + 1));
    if (!is_host_name(out.host)) return bad("HOST is not a host name");
    // Must come before the ports are dereferenced below.
    if (!port || !address_port) return bad("a port is not a number from 1 to 65535");
    if (!is_ip_address(out.address) && !is_host_name(out.address))
        return bad("ADDRESS is neither an IP address nor a host name");
    out.port = *port;
    out.address_port = *address_port;
    return out;
}

std::atomic<const NetworkConfig*>& installed_config() {
    static std::atomic<const NetworkConfig*> config{nullptr};
    return config;
}

}  // namespace

std::string ConnectTo::text() const {
    return host + ":" + std::to_string(port) + ":" + address + ":" + std::to_string(address_port);
}

// One bad entry fails the whole list. An empty value or a trailing comma makes an empty entry, and
// blanks around a comma are not trimmed, so each of these is an error.
Result<std::vector<ConnectTo>, std::string> parse_connect_to(std::string_view value) {
    std::vector<ConnectTo> entries;
    for (;;) {
        const std::size_t comma = value.find(',');
        auto entry = parse_entry(value.substr(0, comma));
        if (!entry) return make_err(std::move(entry).error());
        entries.push_back(std::move(entry).value());
        if (comma == std::string_view::npos) return entries;
        value.remove_prefix(comma + 1);
    }
}

// The messages leave out the path; the caller puts it in front.
Result<std::string, std::string> read_extra_ca_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_err("cannot be read (" + std::string(std::strerror(errno)) + ")");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return make_err(std::string("cannot be read"));
    // The BIO reads straight from `text` without copying, so the string must stay unchanged until
    // BIO_free.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (!bio) return make_err(std::string("cannot be read"));
    // Looks for the first certificate only; the text is returned whole, with whatever follows it.
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    const bool found = cert != nullptr;
    X509_free(cert);
    BIO_free(bio);
    // A failed read leaves its error in this thread's OpenSSL queue, where a later TLS call could
    // mistake it for its own.
    ERR_clear_error();
    if (!found) return make_err(std::string("holds no certificate"));
    return text;
}

Result<NetworkConfig, std::string> network_config_from_environment() {
    NetworkConfig config;
#if QUENDLE_DEBUG_BUILD
    if (const char* value = std::getenv("QUENDLE_CONNECT_TO")) {
        auto entries = parse_connect_to(value);
        if (!entries) return make_err("QUENDLE_CONNECT_TO is malformed: " + entries.error());
        config.connect_to = std::move(entries).value();
        debug_log(std::string("network: connect-to ") + value);
    }
    if (const char* path = std::getenv("QUENDLE_EXTRA_CA_FILE")) {
        auto pem = read_extra_ca_file(path);
        if (!pem) return make_err(std::string("QUENDLE_EXTRA_CA_FILE ") + path + " " + pem.error());
        config.extra_ca_pem = std::move(pem).value();
        debug_log(std::string("network: extra CA file ") + path);
    }
#endif
    return config;
}

// The reference stays good for the life of the process, since an installed configuration is
// neither replaced nor freed. The acquire load makes its contents visible to a thread that sees
// the pointer.
const NetworkConfig& network_config() {
    static const NetworkConfig empty;
    const NetworkConfig* installed = installed_config().load(std::memory_order_acquire);
    return installed ? *installed : empty;
}

void set_network_config(NetworkConfig config) {
    // Never destroyed: clients built from it may still run at exit.
    auto* fresh = new NetworkConfig(std::move(config));
    // The exchange succeeds only while nothing is installed, so the first call wins and a later
    // one just frees its own copy.
    const NetworkConfig* expected = nullptr;
    if (!installed_config().compare_exchange_strong(expected, fresh, std::memory_order_acq_rel))
        delete fresh;
}

}  // namespace quendle
