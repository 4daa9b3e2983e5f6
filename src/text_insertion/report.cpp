/*
 * Turns the platform layer's raw numbers into a typed report, and a typed report into text. Raw
 * data enters through decode, which maps each number to an enumerator and falls back to a value
 * that does not claim success. From there error_code picks the page's string by delivery first and
 * code second, while the two text forms print enumerator names through one bounded lookup. The
 * name tables are indexed by enumerator value, so their order has to follow the enums in the
 * header.
 */
#include "text_insertion/report.h"

#include <array>

namespace quendle::text_insertion {
namespace {

constexpr std::array<std::string_view, 3> kDeliveryNames = {"NotSent", "Unconfirmed", "Verified"};
// Indexed by InsertionCode, as is kNotSentCodes, so a new code needs a row at the same position in
// both and a larger size. A size raised without its row still compiles and leaves an empty name at
// the end.
constexpr std::array<std::string_view, 13> kCodeNames = {"None",
                                                         "InvalidText",
                                                         "AccessibilityDenied",
                                                         "PostEventDenied",
                                                         "SecureInput",
                                                         "NoTarget",
                                                         "FocusDrift",
                                                         "UnsafeTarget",
                                                         "ClipboardFailed",
                                                         "DispatchUnavailable",
                                                         "TerminalMultiline",
                                                         "Unconfirmed",
                                                         "RequestCanceled"};
constexpr std::array<std::string_view, 4> kMethodNames = {"None", "CommandV", "MenuPaste",
                                                          "Accessibility"};

// Codes of reports that were not sent, by InsertionCode.
constexpr std::array<std::string_view, 13> kNotSentCodes = {
    "ACCESSIBILITY_INSERTION_FAILED",   // None
    "INVALID_ORIGINAL_TEXT",            // InvalidText
    "ACCESSIBILITY_PERMISSION_DENIED",  // AccessibilityDenied
    "POST_EVENT_PERMISSION_DENIED",     // PostEventDenied
    "SECURE_INPUT_ACTIVE",              // SecureInput
    "NO_TARGET_WINDOW",                 // NoTarget
    "FOCUS_DRIFT",                      // FocusDrift
    "UNSAFE_TARGET",                    // UnsafeTarget
    "CLIPBOARD_WRITE_FAILED",           // ClipboardFailed
    "ACCESSIBILITY_INSERTION_FAILED",   // DispatchUnavailable
    "TERMINAL_MULTILINE_BLOCKED",       // TerminalMultiline
    "ACCESSIBILITY_INSERTION_FAILED",   // Unconfirmed
    "INSERTION_CANCELED",               // RequestCanceled
};

// The cast to an unsigned type lets one comparison cover both ends: -1 becomes a huge index and 13
// is past a table of 13, so both give "?". The returned view points into a string literal and
// stays valid after the call.
template <std::size_t N, class E>
std::string_view name_in(const std::array<std::string_view, N>& names, E value) {
    const auto i = static_cast<std::size_t>(value);
    return i < N ? names[i] : "?";
}

}  // namespace

std::string_view debug_name(Delivery value) {
    return name_in(kDeliveryNames, value);
}
std::string_view debug_name(InsertionCode value) {
    return name_in(kCodeNames, value);
}
std::string_view debug_name(InsertionMethod value) {
    return name_in(kMethodNames, value);
}

InsertionReport InsertionReport::failure(InsertionCode code) {
    return InsertionReport{Delivery::NotSent, code, InsertionMethod::None, 0};
}

// Delivery outranks the code: an Unconfirmed delivery with code FocusDrift yields
// "INSERTION_UNCONFIRMED", not "FOCUS_DRIFT".
std::optional<std::string_view> InsertionReport::error_code(const InsertionReport& report) {
    switch (report.delivery) {
        case Delivery::Verified:
            return std::nullopt;
        case Delivery::Unconfirmed:
            return "INSERTION_UNCONFIRMED";
        case Delivery::NotSent:
            break;
    }
    // A NotSent report with code None still yields an error string, so a default-constructed
    // report reads as a failure.
    return name_in(kNotSentCodes, report.code);
}

// Capability and elapsed time come from the caller because the report does not hold them. For
// failure(FocusDrift), capability 1 and 12 ms, the line ends in "delivery=NotSent code=FocusDrift
// method=None ax=0 elapsed_ms=12".
std::string InsertionReport::diagnostic(const InsertionReport& report, std::int32_t capability,
                                        std::uint64_t elapsed_ms) {
    return "insert: stage=delivery capability=" + std::to_string(capability) +
           " delivery=" + std::string(debug_name(report.delivery)) +
           " code=" + std::string(debug_name(report.code)) +
           " method=" + std::string(debug_name(report.method)) +
           " ax=" + std::to_string(report.ax_status) + " elapsed_ms=" + std::to_string(elapsed_ms);
}

std::string InsertionReport::debug_form() const {
    return "InsertionReport { delivery: " + std::string(debug_name(delivery)) +
           ", code: " + std::string(debug_name(code)) +
           ", method: " + std::string(debug_name(method)) +
           ", ax_status: " + std::to_string(ax_status) + " }";
}

}  // namespace quendle::text_insertion

namespace quendle::native {

text_insertion::InsertionReport decode(const RawReport& raw) {
    using namespace text_insertion;
    InsertionReport report;
    // Only 0 and 2 are taken as definite answers; 1, 3 and -1 all become Unconfirmed.
    report.delivery = raw.delivery == 0   ? Delivery::NotSent
                      : raw.delivery == 2 ? Delivery::Verified
                                          : Delivery::Unconfirmed;
    // Leaving 11 out does not change the result, since the fallback is that same enumerator. The
    // upper bound has to grow with the enum, or a new code 13 would decode as Unconfirmed.
    const bool known_code = raw.code >= 0 && raw.code <= 12 && raw.code != 11;
    report.code = known_code ? static_cast<InsertionCode>(raw.code) : InsertionCode::Unconfirmed;
    report.method = raw.method >= 1 && raw.method <= 3 ? static_cast<InsertionMethod>(raw.method)
                                                       : InsertionMethod::None;
    report.ax_status = raw.ax_status;
    return report;
}

}  // namespace quendle::native
