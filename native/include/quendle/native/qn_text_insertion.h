#pragma once
/* Focused-field capture and guarded text insertion.
 *
 * Callable from any thread that the main thread is not waiting on: capture
 * and insertion hop to the main thread synchronously for the frontmost
 * application, the pasteboard and the final keystroke. */

#include <stdint.h>

#include "quendle/native/qn_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a successful capture found; all zero otherwise. */
typedef struct TargetInfo {
    int32_t pid;
    uint32_t window;
    int32_t capability; /* 1 exact, 2 compatible */
} TargetInfo;

/* The outcome of a capture or an insertion. */
typedef struct RawReport {
    int32_t delivery;  /* 0 not sent, 1 sent but unconfirmed, 2 verified */
    int32_t code;      /* QN_CODE_* */
    int32_t method;    /* QN_METHOD_* */
    int32_t ax_status; /* accessibility error of a menu press or set-value, else 0 */
} RawReport;

enum {
    QN_DELIVERY_NOT_SENT = 0,
    QN_DELIVERY_UNCONFIRMED = 1,
    QN_DELIVERY_VERIFIED = 2,
};

enum {
    QN_CODE_NONE = 0,
    QN_CODE_INVALID_TEXT = 1,
    QN_CODE_ACCESSIBILITY_DENIED = 2,
    QN_CODE_POST_EVENT_DENIED = 3,
    QN_CODE_SECURE_INPUT = 4,
    QN_CODE_NO_TARGET = 5,
    QN_CODE_FOCUS_DRIFT = 6,
    QN_CODE_UNSAFE_TARGET = 7,
    QN_CODE_CLIPBOARD_FAILED = 8,
    QN_CODE_DISPATCH_UNAVAILABLE = 9,
    QN_CODE_TERMINAL_MULTILINE = 10,
    QN_CODE_UNCONFIRMED = 11,
    QN_CODE_REQUEST_CANCELED = 12,
};

enum {
    QN_METHOD_NONE = 0,
    QN_METHOD_COMMAND_V = 1,
    QN_METHOD_MENU_PASTE = 2,
    QN_METHOD_ACCESSIBILITY = 3,
};

/* Capture policies: 0 never targets this process, 1 allows it. */
enum { QN_POLICY_OTHER_PROCESSES = 0, QN_POLICY_ANY_PROCESS = 1 };

/* A captured target; owned by whoever received it from qn_text_target_capture. */
typedef struct qn_text_target qn_text_target;

/* Answers non-zero while the insertion is still wanted. */
typedef int32_t (*qn_is_current_fn)(void* context);

RawReport qn_result(int32_t delivery, int32_t code, int32_t method);

/* Snapshots the focused field of the frontmost application and returns a
 * target holding it, or null; `info` and `report` may be null. */
qn_text_target* qn_text_target_capture(int32_t policy, TargetInfo* info, RawReport* report);

/* Drops the caller's reference; null is ignored. */
void qn_text_target_release(qn_text_target* target);

/* Puts `text` (UTF-8) into the captured field if it is still the focused one.
 * A null callback counts as always current. */
RawReport qn_text_target_insert_guarded(qn_text_target* target, const char* text,
                                        qn_is_current_fn is_current, void* context);

/* Replaces the general pasteboard with `text` as plain text. 0 written; -1 null,
 * undecodable or empty text; -2 the pasteboard refused the string. */
int32_t qn_native_copy_text(const char* text);

#ifdef __cplusplus
}
#endif
