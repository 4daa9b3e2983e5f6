// The flat system functions over the platform's drivers.
#include "quendle/native/qn_system.h"

#include <cerrno>

#include "system/qn_system_drivers.h"

using quendle::qn::platform_system_drivers;

// A null `url` never reaches the driver: the preset outcome, QN_OPEN_NOT_STARTED with EINVAL, is
// returned instead.
extern "C" int32_t qn_open_url(const char* url, bool wait, int32_t* detail) {
    quendle::qn::OpenOutcome outcome{QN_OPEN_NOT_STARTED, EINVAL};
    if (url) outcome = platform_system_drivers().opener.open(url, wait);
    // `detail` may be null. After a successful open it reads 0 whatever the driver reported, so a
    // nonzero detail always belongs to a failure.
    if (detail) *detail = outcome.status == QN_OPEN_OPENED ? 0 : outcome.detail;
    return outcome.status;
}

extern "C" bool qn_ax_is_process_trusted(void) {
    return platform_system_drivers().permissions.accessibility_trusted();
}

extern "C" bool qn_ax_trusted_with_prompt(void) {
    return platform_system_drivers().permissions.accessibility_trusted_with_prompt();
}

extern "C" bool qn_listen_event_preflight(void) {
    return platform_system_drivers().permissions.listen_event_preflight();
}

extern "C" bool qn_listen_event_request(void) {
    return platform_system_drivers().permissions.request_listen_event();
}
