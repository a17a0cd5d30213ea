#pragma once
// A task's rhythm as the household sets it (tally-admin set-schedule, the page's Manage view), one
// rule for both: kept in the table schedules, a row per task that has one (days: every so many days;
// weekdays: on those days of the week, a bit each, Monday the lowest; both NULL: never due), and
// published for the page as scripts/schedule.json:
//   {"schedule": [{"tid": 1, "days": 7}, {"tid": 4, "days": null}, {"tid": 5, "weekdays": [1, 4]}]}
// in tid order, weekdays numbered as ISO 8601 does (1 Monday ... 7 Sunday). A task without a row has
// its rhythm learned from its history. When each comes due is the page's rule (scripts/due.js).
//
// Written as text the same way everywhere (set-schedule's EVERY, the service's "every"):
//   "3" or "3d"  every 3 days      "2w"  every 2 weeks      "mon,thu"  on Mondays and Thursdays
//   "none"       never due         "learn"  learned from the history

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tally::accounts {

struct schedule {
    enum class kind { learned, never, every, weekdays } how = kind::learned;
    int days = 0;            // every
    unsigned weekdays = 0;   // weekdays: bit 0 Monday ... bit 6 Sunday
    bool operator==(const schedule&) const = default;
};

// Days are bounded so that something comes due within a household's year.
inline constexpr int longest_rhythm_days = 366;

// Why a text is no rhythm, in words that can follow "EVERY " or "The rhythm ".
struct rhythm_refusal {
    std::string why;
};

// The schedule that `text` names, as above; weekday names in any letter case, in any order.
base::expected<schedule, rhythm_refusal> parse_rhythm(std::string_view text);

// The text of a schedule, in the one form that parse_rhythm reads back: "learn", "none", "1d",
// "3d", "2w" (whole weeks), "mon,thu" (Monday first).
std::string rhythm_text(const schedule& s);

// The weekdays as ISO numbers, in order: bit 0 is 1 (Monday).
inline bool on_weekday(unsigned weekdays, int iso_day) { return (weekdays >> (iso_day - 1)) & 1U; }

// The text of scripts/schedule.json for the schedules set (learned ones are not in the map).
std::string schedule_json(const std::map<std::int64_t, schedule>& schedules);

// Reads the table: tid, days, weekdays, in tid order.
inline constexpr std::string_view read_schedules_sql = "SELECT tid, days, weekdays FROM schedules ORDER BY tid";

}  // namespace tally::accounts
