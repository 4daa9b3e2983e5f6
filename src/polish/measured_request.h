#pragma once
// One smart-polish request, timed, whose statistics usage analytics turns
// into "polish_finished".

#include <functional>
#include <string>
#include <string_view>

#include "analytics/queue_envelope.h"
#include "analytics/voice/measures.h"
#include "common/result.h"
#include "common/time.h"
#include "polish/error.h"
#include "polish/style.h"

namespace quendle::polish {

using PolishResult = Result<std::string, PolishError>;

// Runs one smart-polish request through `request`, timed, and hands its
// statistics to `report` while `gate` holds before and after they are built.
// A failure "account_changed" is never reported. Returns the request's result
// unchanged; no lock is held while it runs.
PolishResult measured_polish_request(
    std::string_view original, PolishStyle style, const std::function<PolishResult()>& request,
    const std::function<bool()>& gate,
    const std::function<void(analytics::voice::PolishStats)>& report,
    Clock& clock = analytics::queue::monotonic_clock());

}  // namespace quendle::polish
