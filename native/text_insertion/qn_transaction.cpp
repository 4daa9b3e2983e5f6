// The guarded insertion transaction: re-check the target, stage the text on
// the pasteboard, deliver it after a last check, watch the field for the text,
// and give the user's clipboard back.
#include "common/unicode.h"
#include "text_insertion/qn_environment.h"

namespace quendle::qn {
namespace {

constexpr std::uint64_t kVerifyWindowMs = 400;
constexpr std::uint64_t kVerifyPollMs = 25;

bool has_line_break(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

std::optional<std::string> qn_expected_paste_value(const std::optional<std::string>& value,
                                                   std::int64_t location, std::int64_t length,
                                                   const std::string& text) {
    if (!value || location < 0 || length < 0) return std::nullopt;
    std::u16string units = utf8_to_utf16(*value);
    const auto size = static_cast<std::int64_t>(units.size());
    if (location > size || length > size - location) return std::nullopt;
    units.replace(static_cast<std::size_t>(location), static_cast<std::size_t>(length),
                  utf8_to_utf16(text));
    return utf16_to_utf8(units);
}

bool qn_paste_value_confirmed(const std::optional<std::string>& prior,
                              const std::optional<std::string>& expected,
                              const std::optional<std::string>& current) {
    return expected && expected != prior && current == expected;
}

RawReport qn_insert_guarded(const QNCapturedTarget* target, const char* raw_text,
                            const IsCurrent& is_current) {
    auto report = [](std::int32_t code, std::int32_t method) {
        return qn_result(QN_DELIVERY_NOT_SENT, code, method);
    };
    // 1-4: the text, the target, the caller and the permissions.
    if (!raw_text || !is_valid_utf8(raw_text) || is_blank_unicode(raw_text)) {
        return report(QN_CODE_INVALID_TEXT, QN_METHOD_NONE);
    }
    const std::string text(raw_text);
    if (!target) return report(QN_CODE_NO_TARGET, QN_METHOD_NONE);
    if (!is_current()) return report(QN_CODE_REQUEST_CANCELED, QN_METHOD_NONE);
    QNInsertionEnvironment& env = *target->environment;
    const QNInputSnapshot& captured = *target->initial;
    if (const std::int32_t code = env.preflight()) return report(code, QN_METHOD_NONE);

    // 5-8: a terminal would run each line as a command; then the field and the method.
    if (qn_terminal(captured.bundle) && has_line_break(text))
        return report(QN_CODE_TERMINAL_MULTILINE, QN_METHOD_NONE);
    if (!qn_text_target_matches(target)) return report(QN_CODE_FOCUS_DRIFT, QN_METHOD_NONE);
    const std::int32_t method = env.prepareMethod(captured);
    if (method == QN_METHOD_NONE) return report(QN_CODE_DISPATCH_UNAVAILABLE, QN_METHOD_NONE);
    if (!is_current()) return report(QN_CODE_REQUEST_CANCELED, method);

    // 9: save the user's clipboard; a writer racing the save means we cannot
    // know what to give back, so nothing is written at all.
    const std::int64_t before = env.clipboardChange();
    std::optional<SavedItems> saved = env.saveClipboard();
    if (!saved || env.clipboardChange() != before) return report(QN_CODE_CLIPBOARD_FAILED, method);

    // 10-12: stage the text, then deliver it if the field is still in front.
    std::int64_t owned = -1;
    const bool written = env.writeClipboard(text, before, owned);
    RawReport result = report(written ? QN_CODE_FOCUS_DRIFT : QN_CODE_CLIPBOARD_FAILED, method);
    std::optional<std::string> expected;
    if (captured.hasSelection) {
        expected = qn_expected_paste_value(captured.value, captured.selection.location,
                                           captured.selection.length, text);
    }
    if (written && qn_text_target_matches(target)) {
        result = env.dispatch(method, text, captured, owned, is_current);
    }

    // 13: watch the field for the expected value.
    const std::optional<std::string>& prior = captured.value;
    if (result.delivery != QN_DELIVERY_NOT_SENT && expected && expected != prior) {
        const std::uint64_t deadline = env.nowMilliseconds() + kVerifyWindowMs;
        while (env.nowMilliseconds() < deadline) {
            env.waitMilliseconds(kVerifyPollMs);
            if (env.preflight() != QN_CODE_NONE) break;
            SnapshotPtr now = env.snapshot(target->policy, false);
            if (!qn_delivery_identity(&captured, now.get())) break;
            if (qn_paste_value_confirmed(prior, expected, now->value)) {
                result.delivery = QN_DELIVERY_VERIFIED;
                result.code = QN_CODE_NONE;
                break;
            }
        }
    }

    // 14: an unconfirmed delivery leaves the text on the clipboard for the
    // user to paste by hand; everything else gets the user's clipboard back.
    if (result.delivery != QN_DELIVERY_UNCONFIRMED && owned >= 0)
        env.restoreClipboard(*saved, owned);
    return result;
}

}  // namespace quendle::qn
