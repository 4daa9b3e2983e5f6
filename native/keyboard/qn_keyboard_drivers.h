/*
 * Defines an abstract interface and the accessor through which the flat functions reach it on each
 * call. Run loops, taps and HID objects travel as integer handles, so no platform type appears in
 * a signature. For HID work, one call creates the manager, others set its matching and callbacks,
 * and scheduling ties those callbacks to the calling thread's run loop.
 */
#pragma once
// The driver under the flat keyboard functions: run loops, event taps, the
// key state, AppKit's monitors and the IOHID manager. Each platform provides
// one implementation; the flat functions above it are written once.

#include <cstddef>
#include <cstdint>

#include "quendle/native/qn_keyboard.h"

namespace quendle::qn {

// An implementation must honour the contracts stated at the flat functions, since those forward
// arguments and results without translating them.
class KeyMonitorDriver {
  public:
    virtual ~KeyMonitorDriver() = default;

    virtual QnRunLoop run_loop_current() = 0;
    virtual void run_loop_run() = 0;
    virtual bool run_loop_run_for(std::uint32_t ms, bool return_after_source) = 0;
    virtual void run_loop_stop(QnRunLoop loop) = 0;

    // The flat function has already turned away a null callback, so an implementation reached
    // through it can call the pointer without checking.
    virtual QnEventTap event_tap_create(bool active_filter, QnEventTapCallback callback,
                                        void* context) = 0;
    virtual void event_tap_release(QnEventTap tap) = 0;
    virtual bool key_state(std::uint16_t key_code) = 0;

    virtual bool add_flags_changed_monitor(bool global, QnFlagsMonitorCallback callback,
                                           void* context) = 0;
    virtual bool app_is_active() = 0;

    virtual QnHidRef hid_manager_create() = 0;
    virtual void hid_manager_set_device_matching(QnHidRef manager, std::uint32_t usage_page,
                                                 std::uint32_t usage) = 0;
    virtual void hid_manager_set_input_value_matching(QnHidRef manager, std::uint32_t usage_page,
                                                      std::uint32_t usage) = 0;
    // Null callbacks are not filtered out above this method or the device-matching one, so an
    // implementation has to expect them.
    virtual void hid_manager_register_input_value_callback(QnHidRef manager,
                                                           QnHidValueCallback callback,
                                                           void* context) = 0;
    virtual void hid_manager_register_device_matching_callback(QnHidRef manager,
                                                               QnHidDeviceCallback callback,
                                                               void* context) = 0;
    virtual void hid_manager_schedule(QnHidRef manager) = 0;
    virtual std::int32_t hid_manager_open(QnHidRef manager) = 0;
    // `devices` is non-null when called through the flat function, but `capacity` is unchecked and
    // may be 0.
    virtual std::size_t hid_manager_copy_devices(QnHidRef manager, QnHidRef* devices,
                                                 std::size_t capacity) = 0;
    virtual std::size_t hid_device_copy_matching_elements(QnHidRef device, std::uint32_t usage_page,
                                                          std::uint32_t usage, QnHidRef* elements,
                                                          std::size_t capacity) = 0;
    // `value` is non-null when the call comes through the flat function; the handles are not
    // checked there.
    virtual bool hid_device_get_value(QnHidRef device, QnHidRef element, std::int64_t* value) = 0;
    virtual bool hid_element_usage(QnHidRef element, std::uint32_t* usage_page,
                                   std::uint32_t* usage) = 0;
};

// The platform's driver; each platform build defines this once.
KeyMonitorDriver& platform_key_monitor_driver();

}  // namespace quendle::qn
