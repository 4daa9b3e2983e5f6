// The flat keyboard functions over the platform's driver.
#include "keyboard/qn_keyboard_drivers.h"

using quendle::qn::platform_key_monitor_driver;

// The loop belongs to the calling thread, so a worker fetches its own handle here and hands it to
// whichever thread will later call qn_run_loop_stop.
extern "C" QnRunLoop qn_run_loop_current(void) {
    return platform_key_monitor_driver().run_loop_current();
}

extern "C" void qn_run_loop_run(void) {
    platform_key_monitor_driver().run_loop_run();
}

extern "C" bool qn_run_loop_run_for(uint32_t ms, bool return_after_source) {
    // Both limits go to the driver unchanged; the result says whether a source was handled, so
    // false after a full wait is an ordinary timeout.
    return platform_key_monitor_driver().run_loop_run_for(ms, return_after_source);
}

extern "C" void qn_run_loop_stop(QnRunLoop loop) {
    platform_key_monitor_driver().run_loop_stop(loop);
}

extern "C" QnEventTap qn_event_tap_create(bool active_filter, QnEventTapCallback callback,
                                          void* context) {
    // A null callback gets the same 0 as a tap the system refuses, so callers have one failure
    // value to test and the driver never receives a tap it could not call back.
    if (!callback) return 0;
    return platform_key_monitor_driver().event_tap_create(active_filter, callback, context);
}

extern "C" void qn_event_tap_release(QnEventTap tap) {
    platform_key_monitor_driver().event_tap_release(tap);
}

extern "C" bool qn_key_state(uint16_t key_code) {
    return platform_key_monitor_driver().key_state(key_code);
}

extern "C" bool qn_add_flags_changed_monitor(bool global, QnFlagsMonitorCallback callback,
                                             void* context) {
    // Refused here because the monitor is never removed: a null callback would stay installed for
    // the life of the process.
    if (!callback) return false;
    return platform_key_monitor_driver().add_flags_changed_monitor(global, callback, context);
}

extern "C" bool qn_app_is_active(void) {
    return platform_key_monitor_driver().app_is_active();
}

extern "C" QnHidRef qn_hid_manager_create(void) {
    return platform_key_monitor_driver().hid_manager_create();
}

extern "C" void qn_hid_manager_set_device_matching(QnHidRef manager, uint32_t usage_page,
                                                   uint32_t usage) {
    platform_key_monitor_driver().hid_manager_set_device_matching(manager, usage_page, usage);
}

extern "C" void qn_hid_manager_set_input_value_matching(QnHidRef manager, uint32_t usage_page,
                                                        uint32_t usage) {
    platform_key_monitor_driver().hid_manager_set_input_value_matching(manager, usage_page, usage);
}

// Unlike the tap and flags monitor functions, this one passes a null callback on to the driver,
// and with no return value it cannot report a refusal.
extern "C" void qn_hid_manager_register_input_value_callback(QnHidRef manager,
                                                             QnHidValueCallback callback,
                                                             void* context) {
    platform_key_monitor_driver().hid_manager_register_input_value_callback(manager, callback,
                                                                            context);
}

extern "C" void qn_hid_manager_register_device_matching_callback(QnHidRef manager,
                                                                 QnHidDeviceCallback callback,
                                                                 void* context) {
    platform_key_monitor_driver().hid_manager_register_device_matching_callback(manager, callback,
                                                                                context);
}

extern "C" void qn_hid_manager_schedule(QnHidRef manager) {
    platform_key_monitor_driver().hid_manager_schedule(manager);
}

extern "C" int32_t qn_hid_manager_open(QnHidRef manager) {
    // The code comes back as it is, with 0 for success, so testing it as a boolean would invert
    // the meaning; QN_IO_RETURN_NOT_PERMITTED stays recognisable to the caller.
    return platform_key_monitor_driver().hid_manager_open(manager);
}

extern "C" size_t qn_hid_manager_copy_devices(QnHidRef manager, QnHidRef* devices,
                                              size_t capacity) {
    // Without an array the answer is 0 written, the same as for a manager with no devices; this
    // cannot be used to ask for the needed size.
    if (!devices) return 0;
    return platform_key_monitor_driver().hid_manager_copy_devices(manager, devices, capacity);
}

extern "C" size_t qn_hid_device_copy_matching_elements(QnHidRef device, uint32_t usage_page,
                                                       uint32_t usage, QnHidRef* elements,
                                                       size_t capacity) {
    // Same rule as for the device list: a null array yields 0 whatever the capacity.
    if (!elements) return 0;
    return platform_key_monitor_driver().hid_device_copy_matching_elements(
        device, usage_page, usage, elements, capacity);
}

extern "C" bool qn_hid_device_get_value(QnHidRef device, QnHidRef element, int64_t* value) {
    // Checked before the driver is asked, so false covers both a missing destination and a failed
    // query.
    if (!value) return false;
    return platform_key_monitor_driver().hid_device_get_value(device, element, value);
}

extern "C" bool qn_hid_element_usage(QnHidRef element, uint32_t* usage_page, uint32_t* usage) {
    // Both destinations are required; a caller that wants only the page must still supply a place
    // for the usage.
    if (!usage_page || !usage) return false;
    return platform_key_monitor_driver().hid_element_usage(element, usage_page, usage);
}
