#pragma once
// Why a smart polish produced no text.

#include <cstdint>
#include <string_view>

namespace quendle::polish {

class PolishError {
  public:
    enum Value : std::uint8_t { unauthorized, network, server, unknown, account_changed };
    constexpr PolishError(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // Unauthorized for 401, server for any other status.
    static constexpr PolishError from_http_status(std::uint16_t status) {
        return status == 401 ? unauthorized : server;
    }
    // The stable code that results and usage analytics carry: "unauthorized",
    // "network", "server", "unknown" or "account_changed".
    std::string_view safe_code() const;

  private:
    Value v_;
};

}  // namespace quendle::polish
