/*
 * Combines two live system permission checks with the stored state of the HID listener. The checks
 * are asked again on each call and nothing is cached here, so a changed grant shows in the next
 * status word.
 */
#include "macos/push_to_talk/keyboard_permissions.h"

#include "quendle/native/qn_system.h"

namespace quendle::macos {

std::atomic<std::uint8_t>& IOHID_STATUS() {
    static auto* status = new std::atomic<std::uint8_t>(0);
    return *status;
}

std::uint32_t keyboard_permission_status(const std::atomic<std::uint8_t>& iohid_status) {
    const std::uint32_t accessibility = qn_ax_is_process_trusted() ? 1 : 0;
    const std::uint32_t input_monitoring = qn_listen_event_preflight() ? 1 : 0;
    const std::uint32_t iohid = iohid_status.load(std::memory_order_acquire);
    // The shifts bind tighter than the ors: trusted, granted and ready (2) give 1 + 256 + 131072 =
    // 131329.
    return accessibility | input_monitoring << 8 | iohid << 16;
}

bool keyboard_permissions_granted() {
    return qn_listen_event_preflight() && qn_ax_is_process_trusted();
}

std::uint32_t request_keyboard_permissions(const std::atomic<std::uint8_t>& iohid_status) {
    if (!qn_listen_event_preflight()) (void)qn_listen_event_request();
    if (!qn_ax_is_process_trusted()) (void)qn_ax_trusted_with_prompt();
    return keyboard_permission_status(iohid_status);
}

}  // namespace quendle::macos
