#include "polish/error.h"

#include <array>

namespace quendle::polish {
namespace {

constexpr std::array<std::string_view, 5> kErrorCodes = {"unauthorized", "network", "server",
                                                         "unknown", "account_changed"};

}  // namespace

std::string_view PolishError::safe_code() const {
    return kErrorCodes[v_];
}

}  // namespace quendle::polish
