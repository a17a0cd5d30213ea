#pragma once
// Dates of the proleptic Gregorian calendar as counts of days since 1970-01-01, and back, for every
// year a 64-bit count can reach. The store reads date texts with them and tally-admin works out what
// is due; both count days the same way.

#include <cstdint>

namespace tally::base {

struct civil_date {
    std::int64_t year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31

    bool operator==(const civil_date&) const = default;
};

// a / b rounded towards negative infinity. Requires: b != 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b);

bool leap_year(std::int64_t year);
// Requires: 1 <= month <= 12.
unsigned days_in_month(std::int64_t year, unsigned month);

// Days since 1970-01-01 (negative before it). Requires: a valid date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
civil_date civil_from_days(std::int64_t days);

}  // namespace tally::base
