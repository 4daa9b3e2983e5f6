/*
 * Passes a URL to the native opener and turns its outcome into a Result. Both open_system_url and
 * open_public_url go through run_system_opener and differ in how they word a failure; the latter
 * also checks the calling window first.
 */
#include "config/system_opener.h"

#include <cstring>

#include "config/windows.h"
#include "quendle/native/qn_system.h"

namespace quendle::config {

std::string OpenFailure::text() const {
    if (kind == Kind::not_started) return std::strerror(code);
    return "exit status " + std::to_string(code);
}

Result<void, OpenFailure> run_system_opener(const std::string& url, bool wait) {
    std::int32_t detail = 0;
    // The meaning of detail depends on the outcome: an exit status after QN_OPEN_FAILED, an error
    // number in the default case. The kind stored beside it tells text() how to read it.
    switch (qn_open_url(url.c_str(), wait, &detail)) {
        case QN_OPEN_OPENED:
            return {};
        case QN_OPEN_FAILED:
            return make_err(OpenFailure{OpenFailure::Kind::exited, detail});
        default:
            return make_err(OpenFailure{OpenFailure::Kind::not_started, detail});
    }
}

Result<void, std::string> open_system_url(const std::string& url, bool wait) {
    auto opened = run_system_opener(url, wait);
    if (!opened) return make_err(opened.error().text());
    return {};
}

Result<void, std::string> open_public_url(const std::string& window_label, const std::string& url,
                                          const std::string& description) {
    // Checked before the opener runs, so a refused window starts nothing.
    if (auto allowed = ensure_main_window(window_label); !allowed) return allowed;
    auto opened = run_system_opener(url, /*wait=*/true);
    if (opened) return {};
    if (opened.error().kind == OpenFailure::Kind::not_started)
        return make_err("failed to open " + description + ": " + opened.error().text());
    return make_err("failed to open " + description);
}

}  // namespace quendle::config
