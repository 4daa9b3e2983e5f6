#pragma once
// The system opener as the application uses it: the platform's "/usr/bin/open"
// with one URL, waited for or only started.

#include <string>

#include "common/result.h"

namespace quendle::config {

// Why the opener did not open a URL.
struct OpenFailure {
    enum class Kind { not_started, exited };
    Kind kind = Kind::not_started;
    int code = 0;  // the error number, or the exit status

    // The system's error text for a start that failed; "exit status N" otherwise.
    std::string text() const;
};

// With `wait` the opener is waited for (at most 5 s, after which one still
// running counts as opened); without, it only has to start.
Result<void, OpenFailure> run_system_opener(const std::string& url, bool wait);
// The same with the failure as its text.
Result<void, std::string> open_system_url(const std::string& url, bool wait);

// Opens one of the maker's pages (or the update installer) for the page in
// `window_label`: main window only, waited for. Errors: the main-window text,
// "failed to open {description}: {system text}" when the opener could not
// start, "failed to open {description}" when it failed.
Result<void, std::string> open_public_url(const std::string& window_label, const std::string& url,
                                          const std::string& description);

}  // namespace quendle::config
