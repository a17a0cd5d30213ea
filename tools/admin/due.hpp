#pragma once
// When a task is due and whose turn it is: the rule that the page follows (scripts/due.js writes it
// down), for the reminders, in the zone of the machine (TZ). tests/shared/due_cases.json holds the
// cases that both run, so that the page and the reminders never disagree. The time texts of the
// history are read as the page reads them (scripts/times.js): the forms that name one instant
// without guessing, every other text belonging to no day.
//
// Pure functions of their arguments and the process's time zone; any thread may call them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/schedule.hpp"

namespace tally::admin {

// Milliseconds since the epoch.
using instant = std::int64_t;

// The instant that a stored time text names, or nothing for a text the page cannot read either.
std::optional<instant> time_value(std::string_view text);

// The calendar day of the local zone on which an instant falls, as a count of days since 1970-01-01
// of that calendar, and its "YYYY-MM-DD" key.
std::int64_t local_day(instant at);
std::string day_key(std::int64_t day);

// A task's schedule: none set (the rhythm is learned), never due, every so many days, or on some days
// of the week (accounts/schedule.hpp, the one rule of tally-admin and the service).
using accounts::schedule;

struct due_state {
    std::string state;            // "overdue", "due", "later" or "never"
    std::int64_t late = 0;        // days after the due day, for "overdue"
    std::optional<int> rhythm;    // days, when there is one
    std::string source;           // "set", "learned", "none" or "reward"
    std::optional<std::string> due;  // the due day's key
    std::vector<int> weekdays;    // the days of the week it is due on (1 Monday ... 7 Sunday), when set so
};

// `instants`: the task's completions that count (none taken back, none a reversal), read or not.
due_state task_due(std::int64_t points, const schedule& set, const std::vector<std::optional<instant>>& instants, instant now);

// The learned rhythm of a task's distinct days in order, or nothing with fewer than 4 of them.
std::optional<int> learned_rhythm(const std::vector<std::int64_t>& days);

struct done_by {
    std::int64_t uid = 0;
    std::optional<instant> at;
};

// Whose turn a task is, from its completions that count; nothing when nobody did it in 8 weeks.
std::optional<std::int64_t> whose_turn(const std::vector<done_by>& entries, instant now);

// Whom a task belongs to, as the household set it: anyone (nobody's in particular), one person, or a
// rotation among its people in order.
struct assignment {
    enum class kind { anyone, person, rotation } how = kind::anyone;
    std::vector<std::int64_t> people;
};

// Whose task it is now, from its completions that count in the history's order: the one person's; of
// a rotation, the person after the one of its people who did it last (the first when none of them
// has), so that it moves on with each completion and back when one is taken back; of anyone's,
// whose_turn's guess. Nothing for a rotation with nobody in it, and when whose_turn has nobody.
std::optional<std::int64_t> whose_task(const assignment& to, const std::vector<done_by>& entries, instant now);

}  // namespace tally::admin
