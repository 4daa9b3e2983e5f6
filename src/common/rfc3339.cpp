/*
 * Writes Unix milliseconds as a UTC date-time and checks whether a text is a valid one. The check
 * reads fields at fixed positions through two helpers that test the length themselves, so a short
 * text gives false and is not read past its end. After the seconds the position moves, since the
 * fraction has no fixed length.
 */
#include "common/rfc3339.h"

#include <chrono>
#include <cstdio>

namespace quendle {
namespace {

constexpr std::uint64_t kMsPerDay = 86'400'000;
// 10000-01-01T00:00:00Z: the first instant a four-digit year cannot write.
constexpr std::uint64_t kYear10000Ms = 253'402'300'800'000;

// Reads exactly `count` ASCII digits at `at`; -1 when any of them is not one.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    // A field that is cut short counts as not a number: 4 digits at position 0 of "202" need size
    // 4 and give -1.
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool is_char(std::string_view text, std::size_t at, char c) {
    return at < text.size() && text[at] == c;
}

}  // namespace

std::string format_rfc3339_utc_ms(std::uint64_t unix_ms) {
    // This limit also keeps the day count within int: it is at most 2,932,896 below it.
    if (unix_ms >= kYear10000Ms) return {};
    using namespace std::chrono;
    const sys_days day{days{static_cast<int>(unix_ms / kMsPerDay)}};
    const year_month_day date{day};
    // For 3,723,120 ms the day is 0 and ms is 120. The remaining 3723 seconds give 3723 / 3600 =
    // 1, 62 % 60 = 2 and 3723 % 60 = 3, so the text is "1970-01-01T01:02:03.12Z".
    std::uint64_t in_day = unix_ms % kMsPerDay;
    const unsigned ms = static_cast<unsigned>(in_day % 1000);
    in_day /= 1000;
    char text[40];
    int n = std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u", int(date.year()),
        unsigned(date.month()), unsigned(date.day()), static_cast<unsigned>(in_day / 3600),
        static_cast<unsigned>(in_day / 60 % 60), static_cast<unsigned>(in_day % 60));
    if (n <= 0) return {};
    std::string out(text, static_cast<std::size_t>(n));
    if (ms != 0) {
        std::snprintf(text, sizeof text, ".%03u", ms);
        // ms is not 0 here, so a digit from 1 to 9 stops the trimming before it reaches the dot; 5
        // ms stays ".005".
        std::string fraction(text);
        while (fraction.back() == '0') fraction.pop_back();
        out += fraction;
    }
    out += 'Z';
    return out;
}

bool is_rfc3339_date_time(std::string_view text) {
    // full-date
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    if (year < 0 || month < 0 || day < 0 || !is_char(text, 4, '-') || !is_char(text, 7, '-'))
        return false;
    using namespace std::chrono;
    // ok() knows month lengths and leap years, so 2023-02-29 and month 13 are refused.
    if (!year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}}
             .ok())
        return false;
    if (!is_char(text, 10, 'T') && !is_char(text, 10, 't')) return false;
    // partial-time
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 ||
        !is_char(text, 13, ':') || !is_char(text, 16, ':'))
        return false;
    std::size_t at = 19;
    if (is_char(text, at, '.')) {
        const std::size_t start = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        // A dot needs at least one digit after it.
        if (at == start) return false;
    }
    // time-offset
    if (is_char(text, at, 'Z') || is_char(text, at, 'z')) return at + 1 == text.size();
    if (!is_char(text, at, '+') && !is_char(text, at, '-')) return false;
    // The offset is six characters: in "+05:30" the colon is at + 3 and the minutes start at at +
    // 4. Requiring at + 6 to be the size refuses trailing text.
    const int offset_hour = digits(text, at + 1, 2);
    const int offset_minute = digits(text, at + 4, 2);
    return offset_hour >= 0 && offset_hour <= 23 && is_char(text, at + 3, ':') &&
           offset_minute >= 0 && offset_minute <= 59 && at + 6 == text.size();
}

}  // namespace quendle
