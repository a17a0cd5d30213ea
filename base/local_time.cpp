#include "base/local_time.hpp"

#include <cstdio>
#include <ctime>

namespace tally::base {

std::string local_date_time(std::chrono::system_clock::time_point t, std::string_view between) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&secs, &local);
    char date[48];  // room for any int the fields could hold, to keep the compiler sure
    char time[48];
    std::snprintf(date, sizeof date, "%04d/%02d/%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    std::string out = date;
    out += between;
    out += time;
    return out;
}

}  // namespace tally::base
