/*
 * Holds one atomic flag, created on the first call.
 */
#include "config/native_session.h"

namespace quendle::config {

std::atomic<bool>& NATIVE_SESSION_AUTHORIZED() {
    static auto* flag = new std::atomic<bool>(false);
    return *flag;
}

}  // namespace quendle::config
