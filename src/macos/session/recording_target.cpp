/*
 * Both slots live on the heap and are never destroyed, so threads still running at process exit
 * can use them.
 */
#include "macos/session/recording_target.h"

namespace quendle::macos {

Guarded<std::optional<CapturedTarget>>& NATIVE_RECORDING_TARGET() {
    static auto* target = new Guarded<std::optional<CapturedTarget>>();
    return *target;
}

std::atomic<std::uint32_t>& BOARD_TARGET_WINDOW() {
    static auto* window = new std::atomic<std::uint32_t>(0);
    return *window;
}

}  // namespace quendle::macos
