/*
 * Checks the two sides of RFC 3339 text separately: format_rfc3339_utc_ms writes milliseconds
 * since 1970 as UTC text, and is_rfc3339_date_time tells whether a text is a full date-time with
 * an offset. The formatter answers an input it cannot express with an empty string, the checker
 * answers bad text with false.
 */
#include "common/rfc3339.h"

#include <gtest/gtest.h>

namespace quendle {
namespace {

TEST(Rfc3339, FormatsUtcMillisecondsWithoutTrailingZeros) {
    struct Case {
        const char* name;
        std::uint64_t ms;
        const char* text;
    };
    // Zeros at the end of the fraction go, and a zero fraction loses its point too: 120 ms gives
    // ".12", 100 ms gives ".1" and 0 gives nothing. 253'402'300'799'999 is the last value with a
    // four-digit year; one millisecond more gives the empty string, and UINT64_MAX must do so
    // without wrapping round to a valid date.
    const Case cases[] = {
        {"epoch", 0, "1970-01-01T00:00:00Z"},
        {"fraction of two digits", 1'700'000'000'120, "2023-11-14T22:13:20.12Z"},
        {"fraction of three digits", 1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
        {"fraction of one digit on a leap day", 951'786'123'100, "2000-02-29T01:02:03.1Z"},
        {"last instant of year 9999", 253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
        {"year 10000 has no form", 253'402'300'800'000, ""},
        {"largest input", UINT64_MAX, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc_ms(c.ms), c.text) << c.name;
}

TEST(Rfc3339, ChecksDateTimesWithOffset) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
    };
    // February 29th depends on the full Gregorian rule: 2000 divides by 400 and has the day, 1900
    // divides by 100 but not by 400 and has not. The whole text must match, so one trailing space
    // is enough for a refusal.
    const Case cases[] = {
        {"utc", "2023-11-14T22:13:20Z", true},
        {"lower-case letters", "2023-11-14t22:13:20z", true},
        {"long fraction and positive offset", "2023-11-14T22:13:20.123456789+05:30", true},
        {"negative zero offset", "2023-11-14T22:13:20-00:00", true},
        {"leap second", "2016-12-31T23:59:60Z", true},
        {"leap day", "2024-02-29T00:00:00Z", true},
        {"leap day of a 400th year", "2000-02-29T00:00:00Z", true},
        {"year zero", "0000-01-01T00:00:00Z", true},
        {"no leap day in 2023", "2023-02-29T00:00:00Z", false},
        {"no leap day in 1900", "1900-02-29T00:00:00Z", false},
        {"April 31st", "2023-04-31T00:00:00Z", false},
        {"month 13", "2023-13-01T00:00:00Z", false},
        {"month 0", "2023-00-01T00:00:00Z", false},
        {"day 0", "2023-01-00T00:00:00Z", false},
        {"hour 24", "2023-11-14T24:00:00Z", false},
        {"minute 60", "2023-11-14T22:60:00Z", false},
        {"second 61", "2023-11-14T22:13:61Z", false},
        {"space for T", "2023-11-14 22:13:20Z", false},
        {"no offset", "2023-11-14T22:13:20", false},
        {"empty fraction", "2023-11-14T22:13:20.Z", false},
        {"offset without colon", "2023-11-14T22:13:20+0530", false},
        {"short offset", "2023-11-14T22:13:20+05:3", false},
        {"offset hour 24", "2023-11-14T22:13:20+24:00", false},
        {"offset minute 60", "2023-11-14T22:13:20+05:60", false},
        {"no seconds", "2023-11-14T22:13Z", false},
        {"date only", "2023-11-14", false},
        {"trailing space", "2023-11-14T22:13:20Z ", false},
        {"five-digit year", "12023-11-14T22:13:20Z", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_rfc3339_date_time(c.text), c.ok) << c.name;
}

}  // namespace
}  // namespace quendle
