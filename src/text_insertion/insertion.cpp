/*
 * Carries a text from a captured target to the reply for the page. capture_recording_target yields
 * a target or a failure report, recording_insertion_report turns text and target into one
 * InsertionReport, and insertion_response maps that report to a character count and method or to
 * an error code. insert_into_recording_target joins the last two and adds the owner checks.
 * copy_native_text stands apart and only fills the clipboard.
 */
#include "text_insertion/insertion.h"

#include "common/debug_log.h"
#include "common/time.h"
#include "common/unicode.h"

namespace quendle::text_insertion {

Json FirstDictationInsertionResponse::to_json() const {
    const char* name = method == FirstDictationInsertionMethod::command_v    ? "command_v"
                       : method == FirstDictationInsertionMethod::menu_paste ? "menu_paste"
                                                                             : "accessibility";
    return Json{{"insertedCharacterCount", inserted_character_count}, {"method", name}};
}

Result<std::uint64_t, FirstDictationInsertionFailure> original_text_character_count(
    std::string_view text) {
    if (is_blank_unicode(text)) {
        return make_err(FirstDictationInsertionFailure(
            "INVALID_ORIGINAL_TEXT",
            "originalText must contain at least one non-whitespace character"));
    }
    // Counts scalar values, not bytes, with surrounding spaces included: " é " with a precomposed
    // é is four bytes of UTF-8 and counts as 3.
    return static_cast<std::uint64_t>(count_scalar_values(text));
}

}  // namespace quendle::text_insertion

namespace quendle::macos {

using text_insertion::InsertionCode;
using text_insertion::InsertionReport;
using text_insertion::NativeTarget;

Result<NativeTarget, InsertionReport> capture_recording_target() {
    auto captured = NativeTarget::capture(QN_POLICY_OTHER_PROCESSES);
    if (captured) {
        const NativeTarget& t = captured.value();
        debug_log("insert: capture pid=" + std::to_string(t.pid) + " window=" +
                  std::to_string(t.window) + " capability=" + std::to_string(t.capability));
    } else {
        debug_log("insert: capture failed " + captured.error().debug_form());
    }
    return captured;
}

InsertionReport recording_insertion_report(std::string_view text, RecordingTarget target,
                                           const text_insertion::IsCurrentCheck& is_current) {
    // insert_into_recording_target arrives here without a text check of its own, so a blank text
    // is stopped before the target is touched.
    if (!text_insertion::original_text_character_count(text)) {
        return InsertionReport::failure(InsertionCode::InvalidText);
    }
    Clock& clock = system_clock();
    const std::uint64_t started = clock.steady_ms();
    // Stays 0 in the log line when there is no captured target.
    std::int32_t capability = 0;
    InsertionReport report;
    if (auto* native = std::get_if<NativeTarget>(&target)) {
        capability = native->capability;
        report = NativeTarget::insert_if_current(*native, text, is_current);
    } else if (auto* failed = std::get_if<InsertionReport>(&target)) {
        // The capture's own report is passed on, so its reason reaches the caller in place of a
        // general NoTarget.
        report = *failed;
    } else {
        report = InsertionReport::failure(InsertionCode::NoTarget);
    }
    debug_log(InsertionReport::diagnostic(report, capability, clock.steady_ms() - started));
    return report;
}

text_insertion::InsertionOutcome insert_into_recording_target(
    std::string_view text, RecordingTarget target,
    const text_insertion::IsCurrentCheck& is_current) {
    auto account_changed = [] {
        return text_insertion::FirstDictationInsertionFailure("ACCOUNT_CHANGED",
                                                              "recording owner changed");
    };
    // Asked before any other work, so a changed owner gives ACCOUNT_CHANGED even when the text is
    // blank or the capture had failed.
    if (!text_insertion::ask_is_current(is_current)) return make_err(account_changed());
    InsertionReport report = recording_insertion_report(text, std::move(target), is_current);
    // Must come before insertion_response, which has no notion of ACCOUNT_CHANGED.
    if (report.code == InsertionCode::RequestCanceled) return make_err(account_changed());
    return insertion_response(text, report);
}

text_insertion::InsertionOutcome insertion_response(std::string_view text,
                                                    const InsertionReport& report) {
    using text_insertion::FirstDictationInsertionMethod;
    // A report without an error code is the success case and goes on to the count and method.
    if (auto code = InsertionReport::error_code(report)) {
        return make_err(text_insertion::FirstDictationInsertionFailure(
            *code, "text insertion: " + std::string(*code)));
    }
    auto count = text_insertion::original_text_character_count(text);
    if (!count) return make_err(std::move(count).error());
    const FirstDictationInsertionMethod method =
        report.method == text_insertion::InsertionMethod::CommandV
            ? FirstDictationInsertionMethod::command_v
        : report.method == text_insertion::InsertionMethod::MenuPaste
            ? FirstDictationInsertionMethod::menu_paste
            : FirstDictationInsertionMethod::accessibility;
    return text_insertion::FirstDictationInsertionResponse{count.value(), method};
}

Result<void, std::string> copy_native_text(std::string_view text) {
    // The platform call takes a C string, which ends at the first NUL: "ab", NUL, "cd" would be
    // copied as "ab", so such a text is refused.
    if (text.find('\0') != std::string_view::npos) return make_err(std::string("invalid text"));
    if (qn_native_copy_text(std::string(text).c_str()) != 0)
        return make_err(std::string("clipboard unavailable"));
    return {};
}

}  // namespace quendle::macos
