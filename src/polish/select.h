#pragma once
// Which text a dictation delivers once polish was asked for: the polished
// text, the original marked as a fallback with the reason, or nothing when the
// account or its credentials are no longer valid.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "polish/error.h"
#include "polish/style.h"

namespace quendle::polish {

struct SelectedText {
    // What the dictation delivers.
    std::string text;
    std::optional<std::string> polished_text;
    // The code of the error behind a fallback.
    std::optional<std::string> polish_error_code;
    PolishStatus status = PolishStatus::not_requested;
    // The style that was asked for.
    std::optional<PolishStyle> style;

    bool operator==(const SelectedText&) const = default;

    static SelectedText original(std::string text);
    static SelectedText polished(std::string polished_text, PolishStyle style);
    static SelectedText fallback(std::string original_text, PolishStyle style, PolishError error);
};

// Sends one polish request for (text, style).
using RunPolishRequest =
    std::function<Result<std::string, PolishError>(std::string_view text, PolishStyle style)>;

// The gate is asked before the request and again after it, so an answer that
// arrives for a dictation that was canceled, replaced or signed out of is
// dropped. Unauthorized rejects the credentials; it and account_changed are
// the aborts, which deliver nothing. Network, server and unknown fall back to
// the original text.
Result<SelectedText, PolishError> select(const std::string& original, PolishStyle style,
                                         const RunPolishRequest& run_request,
                                         const std::function<bool()>& gate,
                                         const std::function<void()>& reject_credentials);

// The original text when polish is not requested (or the transcript could not
// be kept first); otherwise what `run` (the caller's call of select) answers,
// its error type included.
template <class Run>
auto after_original_retained(const std::string& original, bool requested, Run&& run)
    -> decltype(std::forward<Run>(run)(original)) {
    if (!requested) return SelectedText::original(original);
    return std::forward<Run>(run)(original);
}

}  // namespace quendle::polish
