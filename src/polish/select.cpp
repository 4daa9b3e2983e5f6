/*
 * Decides what a dictation delivers after a polish attempt. The select call asks the gate, runs
 * the request and sorts its outcome into an abort, a fallback or a polished text; the factories
 * keep text, status and error code consistent with each other.
 */
#include "polish/select.h"

namespace quendle::polish {

SelectedText SelectedText::original(std::string text) {
    return SelectedText{std::move(text), std::nullopt, std::nullopt, PolishStatus::not_requested,
                        std::nullopt};
}

SelectedText SelectedText::polished(std::string polished_text, PolishStyle style) {
    // Copied first, because the next line moves the string into the delivered text.
    std::string copy = polished_text;
    return SelectedText{std::move(polished_text), std::move(copy), std::nullopt,
                        PolishStatus::succeeded, style};
}

SelectedText SelectedText::fallback(std::string original_text, PolishStyle style,
                                    PolishError error) {
    return SelectedText{std::move(original_text), std::nullopt, std::string(error.safe_code()),
                        PolishStatus::fallback, style};
}

Result<SelectedText, PolishError> select(const std::string& original, PolishStyle style,
                                         const RunPolishRequest& run_request,
                                         const std::function<bool()>& gate,
                                         const std::function<void()>& reject_credentials) {
    if (!gate()) return make_err(PolishError(PolishError::account_changed));
    auto outcome = run_request(original, style);
    // Tested ahead of the second gate check, so refused credentials are rejected even if the gate
    // closed during the request.
    if (!outcome && outcome.error() == PolishError::unauthorized) {
        reject_credentials();
        return make_err(PolishError(PolishError::unauthorized));
    }
    // A closed gate drops a successful answer too.
    if (!gate() || (!outcome && outcome.error() == PolishError::account_changed))
        return make_err(PolishError(PolishError::account_changed));
    if (!outcome) return SelectedText::fallback(original, style, outcome.error());
    return SelectedText::polished(std::move(outcome).value(), style);
}

}  // namespace quendle::polish
