#pragma once
// The wall-clock date and time in the host's local time zone, as the logs of standard output and
// standard error print it.

#include <chrono>
#include <string>
#include <string_view>

namespace tally::base {

// "2026/12/20 23:15:27" with `between` standing between the date and the time (" - " gives
// "2026/12/20 - 23:15:27"). Whole seconds; fractions are cut off. Thread-safe.
std::string local_date_time(std::chrono::system_clock::time_point t, std::string_view between = " ");

}  // namespace tally::base
