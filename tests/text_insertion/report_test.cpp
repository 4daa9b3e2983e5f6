/*
 * Checks how a numeric report from the native layer becomes a typed InsertionReport, and how that
 * in turn becomes an error code, a diagnostic line or a command reply. The error code depends on
 * the delivery first: a verified report has none, a sent one has the same code whatever its
 * details, and only a report of nothing sent is told apart by its own code.
 */
#include "text_insertion/report.h"

#include <gtest/gtest.h>

#include "text_insertion/insertion.h"

namespace quendle::text_insertion {
namespace {

TEST(InsertionReport, RawReportsDecodeToStableCodes) {
    struct Case {
        const char* name;
        // The order is delivery, code, method, status: {0, 6, 1, 0} reads as not sent, focus
        // drift, Command-V, status 0.
        RawReport raw;
        InsertionReport decoded;
        // Holds nullopt when there is no error to report, as in the verified case.
        std::optional<std::string_view> code;
    };
    using D = Delivery;
    using C = InsertionCode;
    using M = InsertionMethod;
    // Unknown numbers still decode. Delivery 7 becomes Unconfirmed, because text that may have
    // landed must not be reported as not sent; code 99 becomes Unconfirmed and method 9 becomes
    // None. Code 6 shows the effect of delivery: it gives INSERTION_UNCONFIRMED when sent and
    // FOCUS_DRIFT when not. Codes 0, 9 and 11 share the general failure when nothing was sent.
    const Case cases[] = {
        {"verified", {2, 0, 1, 0}, {D::Verified, C::None, M::CommandV, 0}, std::nullopt},
        {"sent, any code",
         {1, 6, 2, -25204},
         {D::Unconfirmed, C::FocusDrift, M::MenuPaste, -25204},
         "INSERTION_UNCONFIRMED"},
        {"unknown delivery counts as sent",
         {7, 0, 3, 0},
         {D::Unconfirmed, C::None, M::Accessibility, 0},
         "INSERTION_UNCONFIRMED"},
        {"code 11 not sent",
         {0, 11, 0, 0},
         {D::NotSent, C::Unconfirmed, M::None, 0},
         "ACCESSIBILITY_INSERTION_FAILED"},
        {"unknown code",
         {0, 99, 9, 0},
         {D::NotSent, C::Unconfirmed, M::None, 0},
         "ACCESSIBILITY_INSERTION_FAILED"},
        {"not sent without a code",
         {0, 0, 0, 0},
         {D::NotSent, C::None, M::None, 0},
         "ACCESSIBILITY_INSERTION_FAILED"},
        {"dispatch unavailable",
         {0, 9, 0, 0},
         {D::NotSent, C::DispatchUnavailable, M::None, 0},
         "ACCESSIBILITY_INSERTION_FAILED"},
        {"invalid text",
         {0, 1, 0, 0},
         {D::NotSent, C::InvalidText, M::None, 0},
         "INVALID_ORIGINAL_TEXT"},
        {"accessibility denied",
         {0, 2, 0, 0},
         {D::NotSent, C::AccessibilityDenied, M::None, 0},
         "ACCESSIBILITY_PERMISSION_DENIED"},
        {"post event denied",
         {0, 3, 0, 0},
         {D::NotSent, C::PostEventDenied, M::None, 0},
         "POST_EVENT_PERMISSION_DENIED"},
        {"secure input",
         {0, 4, 0, 0},
         {D::NotSent, C::SecureInput, M::None, 0},
         "SECURE_INPUT_ACTIVE"},
        {"no target", {0, 5, 0, 0}, {D::NotSent, C::NoTarget, M::None, 0}, "NO_TARGET_WINDOW"},
        {"focus drift", {0, 6, 1, 0}, {D::NotSent, C::FocusDrift, M::CommandV, 0}, "FOCUS_DRIFT"},
        {"unsafe target", {0, 7, 0, 0}, {D::NotSent, C::UnsafeTarget, M::None, 0}, "UNSAFE_TARGET"},
        {"clipboard",
         {0, 8, 1, 0},
         {D::NotSent, C::ClipboardFailed, M::CommandV, 0},
         "CLIPBOARD_WRITE_FAILED"},
        {"terminal",
         {0, 10, 0, 0},
         {D::NotSent, C::TerminalMultiline, M::None, 0},
         "TERMINAL_MULTILINE_BLOCKED"},
        {"canceled",
         {0, 12, 1, 0},
         {D::NotSent, C::RequestCanceled, M::CommandV, 0},
         "INSERTION_CANCELED"},
    };
    for (const auto& c : cases) {
        const InsertionReport report = native::decode(c.raw);
        EXPECT_EQ(report, c.decoded) << c.name << ": " << report.debug_form();
        EXPECT_EQ(InsertionReport::error_code(report), c.code) << c.name;
    }
}

TEST(InsertionReport, DebugFormsAndReplies) {
    // Unconfirmed is the name of a delivery and of a code, so this report shows both printed under
    // their own labels, together with a negative status.
    const InsertionReport sent{Delivery::Unconfirmed, InsertionCode::Unconfirmed,
                               InsertionMethod::MenuPaste, -25204};
    EXPECT_EQ(sent.debug_form(),
              "InsertionReport { delivery: Unconfirmed, code: Unconfirmed, method: MenuPaste, "
              "ax_status: -25204 }");
    // The 2 and the 17 become capability and elapsed_ms; the other values come from the report.
    EXPECT_EQ(InsertionReport::diagnostic(sent, 2, 17),
              "insert: stage=delivery capability=2 delivery=Unconfirmed code=Unconfirmed "
              "method=MenuPaste ax=-25204 "
              "elapsed_ms=17");

    // The count is in characters, not bytes: é takes two bytes in UTF-8, so "café" has five bytes
    // but counts as 4.
    auto reply = macos::insertion_response(
        "café", {Delivery::Verified, InsertionCode::None, InsertionMethod::Accessibility, 0});
    ASSERT_TRUE(reply);
    EXPECT_EQ(dump_json(reply.value().to_json()),
              R"({"insertedCharacterCount":4,"method":"accessibility"})");
    // The same text with an unconfirmed report gives an error and no count. The method and the
    // status stay out of the JSON, which carries only the code and a message built from it.
    auto failed = macos::insertion_response("café", sent);
    ASSERT_FALSE(failed);
    EXPECT_EQ(
        dump_json(failed.error().command_error().to_json()),
        R"({"code":"INSERTION_UNCONFIRMED","message":"text insertion: INSERTION_UNCONFIRMED"})");
    // U+3000 is the ideographic space, so blank is not limited to ASCII: these three characters
    // are refused rather than counted as 3.
    auto blank = original_text_character_count(" \u3000\n");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().code, "INVALID_ORIGINAL_TEXT");
    EXPECT_EQ(blank.error().message,
              "originalText must contain at least one non-whitespace character");
}

}  // namespace
}  // namespace quendle::text_insertion
