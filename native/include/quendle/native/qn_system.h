#pragma once
/* System services outside any one area: opening a URL with the system's
 * handler (the platform's "/usr/bin/open"), and the keyboard permissions the
 * Fn monitors and the insertion need (accessibility trust and listen-event
 * access). Callable from any thread. */

#include <stdbool.h>
#include <stdint.h>

#include "quendle/native/qn_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Outcomes of qn_open_url. */
enum {
    QN_OPEN_OPENED = 0,
    QN_OPEN_NOT_STARTED = -1, /* the opener could not be started; detail: errno */
    QN_OPEN_FAILED = -2,      /* the opener exited unsuccessfully; detail: exit status */
};

/* Asks the system to open `url` (UTF-8). Without `wait` it returns once the
 * opener started. With `wait` it returns once the opener exited, or after 5 s
 * while it still runs, which counts as opened (a browser's opener may stay
 * until the browser it started ends). `detail`, when not null, receives the
 * errno or exit status of a failure and 0 otherwise. A null `url` cannot be
 * started (EINVAL). */
int32_t qn_open_url(const char* url, bool wait, int32_t* detail);

/* The process is trusted for accessibility. */
bool qn_ax_is_process_trusted(void);
/* The same check with the system's prompt option set: an untrusted process
 * makes the system show its prompt. Answers the trust as it is now. */
bool qn_ax_trusted_with_prompt(void);
/* The process may listen to keyboard events (Input Monitoring), without asking. */
bool qn_listen_event_preflight(void);
/* Asks the system for listen-event access (it shows its prompt); answers
 * whether access is granted now. */
bool qn_listen_event_request(void);

#ifdef __cplusplus
}
#endif
