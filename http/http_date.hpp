#pragma once
// HTTP dates: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") on the way out; on the way in also the
// obsolete RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37 1994") forms,
// as recipients must accept them. Thread-safe.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tally::http {

// The time in IMF-fixdate, whole seconds (fractions are cut off), always GMT.
std::string format_http_date(std::chrono::system_clock::time_point t);
std::string format_http_date(std::chrono::sys_seconds t);

// The Date of a reply sent now. Every reply carries one, so the text is made at most once a second
// for the whole process (date_cache below) and each thread keeps a copy for the second it is in.
std::string http_date_now();

// The IMF-fixdate of a second, formatted once for the latest second asked (an earlier second gets
// its text made afresh). Thread-safe: the threads share one text under a lock held while it is read
// or made.
class date_cache {
public:
    std::string text_at(std::chrono::sys_seconds second);
    std::uint64_t formats() const;  // how often a text was made

private:
    mutable std::mutex mutex_;
    std::chrono::sys_seconds second_ = std::chrono::sys_seconds::min();
    std::string text_;
    std::uint64_t formats_ = 0;
};

// The time a date in one of the three forms names, or nothing when the text is none of them or
// names no real time (30 February, hour 24). The weekday is checked for form, not for truth.
// In whole seconds: the system clock counts nanoseconds, which hold only the years 1678 to 2262,
// and a peer may send any year from 0000 to 9999.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace tally::http
