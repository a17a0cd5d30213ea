#pragma once
// Points in time as a date-typed column yields them: an instant to the nanosecond with the UTC
// offset it was written with. The instant is kept as seconds since 1970-01-01T00:00:00Z so that every
// year a text can spell, and every count of seconds or milliseconds an integer can hold, fits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tally::store {

struct point_in_time {
    std::int64_t seconds = 0;          // since 1970-01-01T00:00:00Z, whatever the offset
    std::int32_t nanoseconds = 0;      // 0 to 999,999,999
    std::int32_t offset_seconds = 0;   // east of UTC; 0 is UTC

    bool operator==(const point_in_time&) const = default;
};

// An integer stored in a date-typed column: seconds since the epoch, or milliseconds when it is
// greater than 10^12 or less than -10^12. The offset is UTC.
point_in_time from_unix_integer(std::int64_t value);

// A text stored in a date-typed column, in the first of these forms that matches it whole, after one
// trailing "Z" is dropped ([sep] is a space or T; HH may be one digit; the fraction is . or , with
// digits, of which the first nine count; the offset is ±hh:mm):
//   date[sep]HH:MM:SS[fraction]±hh:mm   date[sep]HH:MM:SS[fraction]   date[sep]HH:MM:SS
//   date[sep]HH:MM                      date
// where date is YYYY-MM-DD. A form without an offset is UTC; an offset of zero gives UTC. Values
// out of range (month 13, 30 February, minute 60, second 60) match nothing. Nothing when no form
// matches.
std::optional<point_in_time> parse_date_text(std::string_view text);

// RFC 3339 with fractional seconds: 2023-05-16T10:00:00.5+02:00, or ...Z for UTC; the fraction
// only when the nanoseconds are not zero, without its trailing zeros. Written in the point's offset.
std::string rfc3339(const point_in_time& point);

}  // namespace tally::store
