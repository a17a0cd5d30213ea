#pragma once
// The error log on standard error, one line for each failure that nobody else is told of:
// "2024/05/01 13:45:07 http: Accept error: ...". A throttle keeps a failure that repeats to a line a
// second.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace tally::base {

// Writes the local date and time of now ("2024/05/01 13:45:07 "), `text` and a line feed to standard
// error, the whole line handed to one write(2) (base::write_all), so that lines from many threads
// do not interleave; in the journal it is a warning (base/journal.hpp). A failed write is dropped:
// there is nowhere left to say so. Thread-safe.
void log_error(std::string_view text);

// Lets a repeated event through at most once a second. Thread-safe.
class log_throttle {
public:
    // 0 when the event is held back; else how many events this one stands for: itself and those held
    // back since the last one let through. The first event passes, then the first one a second or
    // more after the last that passed.
    std::uint64_t pass();

private:
    std::mutex mutex_;
    bool passed_any_ = false;
    std::chrono::steady_clock::time_point last_;
    std::uint64_t held_back_ = 0;
};

}  // namespace tally::base
