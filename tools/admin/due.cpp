/*
 * Reads stored time texts into instants, turns instants into local calendar days, and from those
 * days works out when a task is due and who should do it. The due rules never parse text: they
 * take completions already read, an empty optional standing for a time that could not be read.
 * Lateness, rhythms and turn windows are differences between day numbers, not milliseconds, so a
 * day of 23 or 25 hours still counts as one. No state is kept between calls but the compiled
 * patterns and the month table; results depend on the arguments and the process's time zone.
 */
#include "tools/admin/due.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <regex>
#include <set>

#include "base/civil_date.hpp"

namespace tally::admin {
namespace {

using base::days_from_civil;
using base::days_in_month;

// Four distinct days give three gaps, the fewest from which a rhythm is learned.
constexpr std::size_t learn_min_days = 4;
// Only the latest gaps count, so a changed habit replaces the old one after a while.
constexpr std::size_t learn_max_gaps = 8;
// Completions 0 to 27 days old add to a person's count; those 28 to 55 days old only keep the
// person among the candidates.
constexpr std::int64_t turn_count_days = 28;
constexpr std::int64_t turn_people_days = 56;

// The month is checked before days_in_month is asked about it. Hours, minutes and seconds need no
// lower bound, because the callers pass digits without a sign.
bool fields_valid(std::int64_t y, int mo, int d, int h, int mi, int s) {
    return mo >= 1 && mo <= 12 && d >= 1 && static_cast<unsigned>(d) <= days_in_month(y, static_cast<unsigned>(mo)) &&
           h <= 23 && mi <= 59 && s <= 60;
}

// a leap second (:60) is the last millisecond of its minute, as the page reads it
instant utc_ms(std::int64_t y, int mo, int d, int h, int mi, int s, int ms) {
    // Day 1 at 00:00:01.500 gives 86400000 + 1000 + 500 = 86401500.
    const std::int64_t day = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    const int sec = std::min(s, 59);
    return ((day * 24 + h) * 60 + mi) * 60000 + sec * 1000 + (s == 60 ? 999 : ms);
}

instant local_ms(std::int64_t y, int mo, int d, int h, int mi, int s, int ms) {
    std::tm t{};
    t.tm_year = static_cast<int>(y - 1900);
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = std::min(s, 59);
    // A negative value makes mktime decide whether summer time holds on that date; 0 would read
    // summer times as standard time.
    t.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&t);
    return static_cast<instant>(seconds) * 1000 + (s == 60 ? 999 : ms);
}

// For groups of at most two digits, so stoi cannot overflow; an optional group that took no part
// gives `otherwise`.
int number(const std::ssub_match& m, int otherwise = 0) { return m.matched ? std::stoi(m.str()) : otherwise; }

std::optional<instant> read_iso(const std::smatch& m) {
    const std::int64_t y = std::stoll(m[1].str());
    const int mo = number(m[2]), d = number(m[3]);
    // A date alone is midnight in the local zone, so it falls on the day it names.
    if (!m[4].matched) {
        if (!fields_valid(y, mo, d, 0, 0, 0)) return std::nullopt;
        return local_ms(y, mo, d, 0, 0, 0, 0);
    }
    const int h = number(m[4]), mi = number(m[5]), s = number(m[6]);
    int ms = 0;
    if (m[7].matched) {
        // The fraction is cut to milliseconds, not rounded, and padded on the right: ".5" becomes
        // 500 and ".1239" becomes 123.
        std::string digits = m[7].str().substr(0, 3);
        digits.resize(3, '0');
        ms = std::stoi(digits);
    }
    if (!fields_valid(y, mo, d, h, mi, s)) return std::nullopt;
    // Neither Z nor a sign: the text is a wall-clock time of the local zone.
    if (!m[8].matched && !m[9].matched) return local_ms(y, mo, d, h, mi, s, ms);
    const int offset_h = number(m[10]), offset_m = number(m[11]);
    if (offset_h > 23 || offset_m > 59) return std::nullopt;
    // With Z the sign and offset groups are unmatched, which gives offset 0. The offset is
    // subtracted below: 12:00+02:00 is 120 minutes ahead, hence 10:00 UTC.
    const int offset = (m[9].str() == "-" ? -1 : 1) * (offset_h * 60 + offset_m);
    return utc_ms(y, mo, d, h, mi, s, ms) - static_cast<instant>(offset) * 60000;
}

std::optional<instant> read_message(const std::smatch& m) {
    static const std::string months = "janfebmaraprmayjunjulaugsepoctnovdec";
    std::string month = m[2].str();
    for (char& c : month) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The pattern admits only the twelve names, so find succeeds at a multiple of 3: "mar" is at
    // 6, and 6 / 3 + 1 = 3.
    const int mo = static_cast<int>(months.find(month) / 3) + 1;
    const int d = number(m[1]);
    const std::int64_t y = std::stoll(m[3].str());
    const int h = number(m[4]), mi = number(m[5]), s = number(m[6]);
    if (!fields_valid(y, mo, d, h, mi, s)) return std::nullopt;
    const int offset_h = number(m[8]), offset_m = number(m[9]);
    if (offset_m > 59) return std::nullopt;
    const int offset = (m[7].str() == "-" ? -1 : 1) * (offset_h * 60 + offset_m);
    return utc_ms(y, mo, d, h, mi, s, 0) - static_cast<instant>(offset) * 60000;
}

std::string_view trimmed(std::string_view text) {
    // JavaScript's trim(): the white space that the page strips (ASCII here; the stored times that
    // matter are ASCII)
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// The distinct local days of the readable instants up to today, in order.
std::vector<std::int64_t> task_days(const std::vector<std::optional<instant>>& instants, instant now) {
    // The comparison is by day, so a completion stamped later today counts and one stamped
    // tomorrow does not.
    const std::int64_t today = local_day(now);
    std::set<std::int64_t> days;
    for (const auto& at : instants)
        if (at && local_day(*at) <= today) days.insert(local_day(*at));
    return {days.begin(), days.end()};
}

}  // namespace

std::optional<instant> time_value(std::string_view text) {
    static const std::regex iso(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?)?$)");
    // The weekday is optional and is not compared with the date; the zone is required, so this
    // form never falls back on local time.
    static const std::regex message(
        R"(^(?:(?:mon|tue|wed|thu|fri|sat|sun),\s*)?(\d{1,2})\s+(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)\s+(\d{4})\s+(\d{2}):(\d{2})(?::(\d{2}))?\s+(?:([+-])(\d{2})(\d{2})|gmt|ut|utc|z)$)",
        std::regex::icase);
    // The matches in `m` point into this string, so it must outlive the calls that read them.
    const std::string subject(trimmed(text));
    std::smatch m;
    if (std::regex_match(subject, m, iso)) return read_iso(m);
    if (std::regex_match(subject, m, message)) return read_message(m);
    return std::nullopt;
}

std::int64_t local_day(instant at) {
    // floor division, so that an instant before 1970 falls on its own day
    const std::time_t seconds = static_cast<std::time_t>(at >= 0 ? at / 1000 : (at - 999) / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // The local date is counted as if in a plain calendar, so neighbouring local days differ by
    // exactly 1 whatever the clocks do.
    return days_from_civil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday));
}

std::string day_key(std::int64_t day) {
    const base::civil_date c = base::civil_from_days(day);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
    return text;
}

// Takes the lower median of the latest gaps, which one long break hardly moves. Days 0, 7, 14, 24
// give gaps 7, 7, 10 and so 7; an even number such as 2, 3, 5, 9 gives 3. The days must be
// distinct and ascending, as task_days returns them, for each gap to be at least 1.
std::optional<int> learned_rhythm(const std::vector<std::int64_t>& days) {
    if (days.size() < learn_min_days) return std::nullopt;
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < days.size(); ++i) gaps.push_back(days[i] - days[i - 1]);
    if (gaps.size() > learn_max_gaps) gaps.erase(gaps.begin(), gaps.end() - learn_max_gaps);
    std::sort(gaps.begin(), gaps.end());
    return static_cast<int>(gaps[(gaps.size() - 1) / 2]);
}

namespace {

// The ISO day of the week (1 Monday ... 7 Sunday) of a day counted from 1970-01-01, a Thursday; floor
// modulo, so that days before it count too.
int iso_weekday(std::int64_t day) { return static_cast<int>(((day + 3) % 7 + 7) % 7) + 1; }

}  // namespace

due_state task_due(std::int64_t points, const schedule& set, const std::vector<std::optional<instant>>& instants, instant now) {
    if (points < 0) return {"never", 0, std::nullopt, "reward", std::nullopt, {}};
    const std::vector<std::int64_t> days = task_days(instants, now);
    const std::int64_t today = local_day(now);
    // At least one weekday must be set, or the search for the due day would not end. With Monday
    // and Thursday set and the last completion on a Monday, the search starts on Tuesday and stops
    // at Thursday; on Friday `late` is 1.
    if (set.how == schedule::kind::weekdays) {
        std::vector<int> on;
        for (int d = 1; d <= 7; ++d)
            if (accounts::on_weekday(set.weekdays, d)) on.push_back(d);
        // the first of its weekdays after the last day it was done, or from today when it never was
        std::int64_t due = days.empty() ? today : days.back() + 1;
        while (!accounts::on_weekday(set.weekdays, iso_weekday(due))) ++due;
        const std::int64_t late = today - due;
        const char* state = late > 0 ? "overdue" : late == 0 ? "due" : "later";
        return {state, std::max<std::int64_t>(late, 0), std::nullopt, "set", day_key(due), on};
    }
    const bool is_set = set.how != schedule::kind::learned;
    std::optional<int> rhythm;
    if (set.how == schedule::kind::every) rhythm = set.days;
    else if (!is_set) rhythm = learned_rhythm(days);
    // A set schedule that is neither weekdays nor every so many days ends here as "never" from
    // "set"; a learned one with too few days ends here with source "none".
    if (!rhythm) return {"never", 0, std::nullopt, is_set ? "set" : "none", std::nullopt, {}};
    // Last done on day 100 with rhythm 7, the task is due on day 107: on day 110 it is 3 days
    // overdue, on day 105 `late` is -2, so the state is "later" and 0 is reported.
    const std::int64_t due = days.empty() ? today : days.back() + *rhythm;
    const std::int64_t late = today - due;
    const char* state = late > 0 ? "overdue" : late == 0 ? "due" : "later";
    return {state, std::max<std::int64_t>(late, 0), rhythm, is_set ? "set" : "learned", day_key(due), {}};
}

// Picks the lowest recent count, then the one whose last completion is oldest. Someone who last
// did it 30 days ago has count 0 and so comes before anyone active in the last 28 days.
std::optional<std::int64_t> whose_turn(const std::vector<done_by>& entries, instant now) {
    struct person {
        std::int64_t count = 0;
        instant last = 0;
    };
    const std::int64_t today = local_day(now);
    std::map<std::int64_t, person> people;
    for (const done_by& entry : entries) {
        if (!entry.at) continue;
        const std::int64_t ago = today - local_day(*entry.at);
        if (ago < 0 || ago >= turn_people_days) continue;
        auto [it, added] = people.try_emplace(entry.uid, person{0, *entry.at});
        if (ago < turn_count_days) it->second.count += 1;
        it->second.last = std::max(it->second.last, *entry.at);
    }
    std::optional<std::int64_t> turn;
    // Points into the map, which must not change while the loop runs.
    const person* best = nullptr;
    // the map is in uid order, so of equal counts and times the lower uid stays
    for (const auto& [uid, p] : people) {
        if (best && (p.count > best->count || (p.count == best->count && p.last >= best->last))) continue;
        best = &p;
        turn = uid;
    }
    return turn;
}

std::optional<std::int64_t> whose_task(const assignment& to, const std::vector<done_by>& entries, instant now) {
    if (to.how == assignment::kind::anyone) return whose_turn(entries, now);
    if (to.people.empty()) return std::nullopt;
    if (to.how == assignment::kind::person) return to.people.front();
    // Walks back from the newest entry and skips people outside the rotation. With people 3, 5, 9,
    // a last completion by 5 gives 9, and one by 9 wraps round to 3. Order alone decides here, so
    // an entry with an unreadable time still moves the rotation on.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const auto at = std::find(to.people.begin(), to.people.end(), entry->uid);
        if (at == to.people.end()) continue;
        return std::next(at) == to.people.end() ? to.people.front() : *std::next(at);
    }
    return to.people.front();
}

}  // namespace tally::admin
