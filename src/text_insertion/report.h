#pragma once
// The typed outcome of a capture or an insertion, decoded from the platform
// layer's raw report, and the stable error codes the pages see.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quendle/native/qn_text_insertion.h"

namespace quendle::text_insertion {

enum class Delivery : std::int32_t { NotSent = 0, Unconfirmed = 1, Verified = 2 };

enum class InsertionCode : std::int32_t {
    None = 0,
    InvalidText = 1,
    AccessibilityDenied = 2,
    PostEventDenied = 3,
    SecureInput = 4,
    NoTarget = 5,
    FocusDrift = 6,
    UnsafeTarget = 7,
    ClipboardFailed = 8,
    DispatchUnavailable = 9,
    TerminalMultiline = 10,
    Unconfirmed = 11,
    RequestCanceled = 12,
};

enum class InsertionMethod : std::int32_t {
    None = 0,
    CommandV = 1,
    MenuPaste = 2,
    Accessibility = 3
};

std::string_view debug_name(Delivery value);
std::string_view debug_name(InsertionCode value);
std::string_view debug_name(InsertionMethod value);

struct InsertionReport {
    Delivery delivery = Delivery::NotSent;
    InsertionCode code = InsertionCode::None;
    InsertionMethod method = InsertionMethod::None;
    std::int32_t ax_status = 0;

    bool operator==(const InsertionReport&) const = default;

    // {NotSent, code, None, 0}.
    static InsertionReport failure(InsertionCode code);
    // The page's code for a report; none when verified.
    static std::optional<std::string_view> error_code(const InsertionReport& report);
    // "insert: stage=delivery capability=… delivery=… code=… method=… ax=… elapsed_ms=…"
    static std::string diagnostic(const InsertionReport& report, std::int32_t capability,
                                  std::uint64_t elapsed_ms);
    // "InsertionReport { delivery: …, code: …, method: …, ax_status: … }"
    std::string debug_form() const;
};

}  // namespace quendle::text_insertion

namespace quendle::native {

// Unknown raw numbers never become a success: an unknown delivery is
// unconfirmed, an unknown code is Unconfirmed, an unknown method is None.
text_insertion::InsertionReport decode(const RawReport& raw);

}  // namespace quendle::native
