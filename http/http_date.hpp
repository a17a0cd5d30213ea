#pragma once
// HTTP dates: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") on the way out; on the way in also the
// obsolete RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37 1994") forms,
// as recipients must accept them. Thread-safe.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tally::http {

// The time in IMF-fixdate, whole seconds (fractions are cut off), always GMT.
std::string format_http_date(std::chrono::system_clock::time_point t);
std::string format_http_date(std::chrono::sys_seconds t);

// The time a date in one of the three forms names, or nothing when the text is none of them or
// names no real time (30 February, hour 24). The weekday is checked for form, not for truth.
// In whole seconds: the system clock counts nanoseconds, which hold only the years 1678 to 2262,
// and a peer may send any year from 0000 to 9999.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace tally::http
