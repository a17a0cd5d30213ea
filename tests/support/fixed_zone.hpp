#pragma once
// A fixed local time zone for tests of local date and time texts.

#include <stdlib.h>
#include <time.h>

#include <chrono>

namespace tally::testing {

// Nine hours east of UTC, written as a POSIX rule so the test needs no time zone files: a stamp
// that shows UTC instead of local time is off by nine hours.
inline void use_fixed_zone() {
    ::setenv("TZ", "XYZ-9", 1);
    ::tzset();
}

// 2026/12/20 23:15:27 and 999 ms in that zone.
inline std::chrono::system_clock::time_point fixed_time() {
    using namespace std::chrono;
    return sys_days{year{2026} / 12 / 20} + hours{14} + minutes{15} + seconds{27} + milliseconds{999};
}

}  // namespace tally::testing
