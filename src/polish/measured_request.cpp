/*
 * Times one polish request and builds its statistics, leaving the result as it came. The time is
 * taken around the request alone, so counting and comparing the texts do not add to it.
 */
#include "polish/measured_request.h"

#include "common/unicode.h"

namespace quendle::polish {

PolishResult measured_polish_request(
    std::string_view original, PolishStyle style, const std::function<PolishResult()>& request,
    const std::function<bool()>& gate,
    const std::function<void(analytics::voice::PolishStats)>& report, Clock& clock) {
    const std::uint64_t start = clock.steady_ms();
    PolishResult result = request();
    const std::uint64_t now = clock.steady_ms();
    // A clock reading that did not advance gives 0 instead of wrapping around.
    const std::uint64_t duration = now > start ? now - start : 0;
    if (!gate()) return result;
    if (!result && result.error() == PolishError::account_changed) return result;
    analytics::voice::PolishStats stats;
    stats.style = std::string(style.as_str());
    stats.duration_ms = duration;
    stats.original_character_count = count_scalar_values(original);
    if (result) {
        stats.outcome = "success";
        stats.polished_character_count = count_scalar_values(result.value());
        stats.change_rate_bps = change_rate_bps(original, result.value());
    } else {
        stats.outcome = "fallback";
        stats.error = std::string(result.error().safe_code());
    }
    // Asked again because the edit distance on long texts takes time, in which the gate may close.
    if (gate()) report(std::move(stats));
    return result;
}

}  // namespace quendle::polish
