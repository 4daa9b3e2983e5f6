#pragma once
/* The keyboard as the Fn monitors watch it: run loops, keyboard event taps,
 * the HID system's key state, AppKit's flags-changed monitors and the IOHID
 * manager. Callable from any thread unless a function says otherwise. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "quendle/native/qn_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Event types a keyboard tap sees. */
enum {
    QN_EVENT_KEY_DOWN = 10,
    QN_EVENT_KEY_UP = 11,
    QN_EVENT_FLAGS_CHANGED = 12,
};
/* The types of the one call a tap gets when the system disables it. */
#define QN_EVENT_TAP_DISABLED_BY_TIMEOUT 0xFFFFFFFEu
#define QN_EVENT_TAP_DISABLED_BY_USER_INPUT 0xFFFFFFFFu

/* Modifier flags of a key event. */
#define QN_EVENT_FLAG_SHIFT 0x20000u
#define QN_EVENT_FLAG_CONTROL 0x40000u
#define QN_EVENT_FLAG_OPTION 0x80000u
#define QN_EVENT_FLAG_COMMAND 0x100000u
#define QN_EVENT_FLAG_SECONDARY_FN 0x800000u

/* What IOHIDManagerOpen answers without Input Monitoring. */
#define QN_IO_RETURN_NOT_PERMITTED (-536870174)

/* Run loops: one per thread. */
typedef uint64_t QnRunLoop;
QnRunLoop qn_run_loop_current(void);
/* Runs the calling thread's run loop until qn_run_loop_stop. */
void qn_run_loop_run(void);
/* Runs the calling thread's run loop for at most `ms` milliseconds, or only
 * until one source was handled when `return_after_source`. True when a
 * source was handled. */
bool qn_run_loop_run_for(uint32_t ms, bool return_after_source);
/* Makes the loop's current run return; a loop not running returns from its
 * next run at once. */
void qn_run_loop_stop(QnRunLoop loop);

/* A keyboard event tap. Returning false drops the event (an active filter
 * only; a listen-only tap passes every event on). */
typedef bool (*QnEventTapCallback)(void* context, uint32_t type, uint16_t key_code, uint64_t flags);
typedef uint64_t QnEventTap;
/* Creates a tap for key down, key up and flags changed at the HID location,
 * inserted at the head, as an active filter or listen-only; adds it to the
 * calling thread's run loop and enables it. The callback runs on that loop;
 * a tap the system disables gets one last call with a disabled type. 0 when
 * the system refuses the tap. */
QnEventTap qn_event_tap_create(bool active_filter, QnEventTapCallback callback, void* context);
/* Removes the tap from its run loop and releases it. */
void qn_event_tap_release(QnEventTap tap);

/* The HID system's current state of the key: true while it is down. */
bool qn_key_state(uint16_t key_code);

/* AppKit: a flags-changed monitor, global (events sent to other
 * applications) or local (events sent to this one), called on the
 * event-loop thread. Never removed. False when it could not be installed. */
typedef void (*QnFlagsMonitorCallback)(void* context, uint16_t key_code, uint64_t modifier_flags);
bool qn_add_flags_changed_monitor(bool global, QnFlagsMonitorCallback callback, void* context);
/* This application is the frontmost one. */
bool qn_app_is_active(void);

/* IOHID. Managers, devices and elements are handles; 0 is none. */
typedef uint64_t QnHidRef;
typedef struct QnHidValue {
    QnHidRef element;
    int64_t integer;
} QnHidValue;
/* `value` may be null. */
typedef void (*QnHidValueCallback)(void* context, int32_t result, const QnHidValue* value);
typedef void (*QnHidDeviceCallback)(void* context, int32_t result, QnHidRef device);

QnHidRef qn_hid_manager_create(void);
void qn_hid_manager_set_device_matching(QnHidRef manager, uint32_t usage_page, uint32_t usage);
void qn_hid_manager_set_input_value_matching(QnHidRef manager, uint32_t usage_page, uint32_t usage);
void qn_hid_manager_register_input_value_callback(QnHidRef manager, QnHidValueCallback callback,
                                                  void* context);
void qn_hid_manager_register_device_matching_callback(QnHidRef manager,
                                                      QnHidDeviceCallback callback, void* context);
/* Schedules the manager's callbacks on the calling thread's run loop. */
void qn_hid_manager_schedule(QnHidRef manager);
/* 0 when opened; else an IOReturn code. */
int32_t qn_hid_manager_open(QnHidRef manager);
/* The manager's current devices, at most `capacity`; answers how many were written. */
size_t qn_hid_manager_copy_devices(QnHidRef manager, QnHidRef* devices, size_t capacity);
/* The device's elements of that usage, at most `capacity`; answers how many were written. */
size_t qn_hid_device_copy_matching_elements(QnHidRef device, uint32_t usage_page, uint32_t usage,
                                            QnHidRef* elements, size_t capacity);
/* The element's current value; false when the query fails or yields none. */
bool qn_hid_device_get_value(QnHidRef device, QnHidRef element, int64_t* value);
/* False for an unknown element. */
bool qn_hid_element_usage(QnHidRef element, uint32_t* usage_page, uint32_t* usage);

#ifdef __cplusplus
}
#endif
