#pragma once
// RFC 3339 date-times: the UTC form written into analytics records and the
// strict check of a stored one.

#include <cstdint>
#include <string>
#include <string_view>

namespace quendle {

// "YYYY-MM-DDTHH:MM:SS[.f]Z" for a Unix time in milliseconds. The fraction is
// written only when the milliseconds are not 0, without trailing zeros (120 ms
// gives ".12"). An instant past the year 9999 has no four-digit form: empty.
std::string format_rfc3339_utc_ms(std::uint64_t unix_ms);

// True for a date-time of RFC 3339 section 5.6: full date, "T" or "t", time
// with seconds up to 60 and an optional fraction of any length, then "Z", "z"
// or a numeric offset "+hh:mm" / "-hh:mm". The date must be a real calendar day.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace quendle
