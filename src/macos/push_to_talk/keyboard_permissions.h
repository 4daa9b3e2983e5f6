#pragma once
// The keyboard permissions as the Fn monitors and the permission commands see
// them: accessibility trust, listen-event access (Input Monitoring) and the
// state of the Fn key's HID listener, packed into one status word.

#include <atomic>
#include <cstdint>

namespace quendle::macos {

// Values of IOHID_STATUS.
enum class IohidStatus : std::uint8_t {
    not_started = 0,
    starting = 1,
    ready = 2,        // at least one keyboard with an Fn element
    unavailable = 3,  // the HID manager could not be created or opened
    no_fn_element = 4,
};

// IOHID_STATUS: the Fn key's HID listener, process-wide; stored with release
// ordering, read with acquire ordering. 0 until the key monitors start it.
std::atomic<std::uint8_t>& IOHID_STATUS();

// Bits 0-7 accessibility trusted (0 or 1), bits 8-15 input monitoring granted
// (0 or 1), bits 16-23 the HID listener's status; the rest zero.
std::uint32_t keyboard_permission_status(
    const std::atomic<std::uint8_t>& iohid_status = IOHID_STATUS());

// Input monitoring granted and accessibility trusted. Accessibility is not
// asked while input monitoring is missing.
bool keyboard_permissions_granted();

// Asks the system for what is missing (listen-event access; accessibility
// trust with the system's prompt), then answers the status word.
std::uint32_t request_keyboard_permissions(
    const std::atomic<std::uint8_t>& iohid_status = IOHID_STATUS());

}  // namespace quendle::macos
