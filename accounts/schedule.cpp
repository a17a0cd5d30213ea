/*
 * Converts a task's rhythm between its text, the schedule struct and the page's JSON. parse_rhythm
 * settles the two fixed words first, then sends text that starts with a letter to parse_weekdays
 * and reads the rest as a count of days or weeks; both refuse through the same sentence.
 * rhythm_text goes the other way.
 */
#include "accounts/schedule.hpp"

#include <array>
#include <charconv>

#include "base/ascii.hpp"
#include "base/quote.hpp"

namespace tally::accounts {
namespace {

constexpr std::array<std::string_view, 7> weekday_names = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

base::unexpected<rhythm_refusal> refused(std::string_view text) {
    return base::unexpected(rhythm_refusal{
        "is a number of days (3 or 3d) or weeks (2w) from 1 day to " + std::to_string(longest_rhythm_days) +
        ", weekdays (mon,thu), none (never due) or learn (from the history): not " + base::quoted(text)});
}

// Bits are combined with OR, so order and repeats don't matter: "thu,mon,thu" gives bits 3 and 0,
// which is 9. Spaces are not trimmed, so "mon, thu" is refused.
base::expected<schedule, rhythm_refusal> parse_weekdays(std::string_view text) {
    unsigned days = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        const std::string_view word = rest.substr(0, comma);
        std::size_t day = 0;
        while (day < weekday_names.size() && !base::iequals(word, weekday_names[day])) ++day;
        if (day == weekday_names.size()) return refused(text);
        days |= 1U << day;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
        // Without this, "mon," would end the loop as a valid list. An empty word in the middle, as
        // in "mon,,thu", matches no name and is refused above.
        if (rest.empty()) return refused(text);
    }
    if (days == 0) return refused(text);
    return schedule{schedule::kind::weekdays, 0, days};
}

}  // namespace

base::expected<schedule, rhythm_refusal> parse_rhythm(std::string_view text) {
    if (text == "none") return schedule{schedule::kind::never, 0, 0};
    if (text == "learn") return schedule{};
    // a number of days or weeks starts with its digits, a list of weekdays with a letter
    if (!text.empty() && base::is_alpha(text.front())) return parse_weekdays(text);
    std::string_view digits = text;
    int unit = 1;
    if (!digits.empty() && (digits.back() == 'd' || digits.back() == 'w')) {
        unit = digits.back() == 'w' ? 7 : 1;
        digits.remove_suffix(1);
    }
    int n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The limit is divided instead of n multiplied, so a huge week count cannot overflow: 366 / 7
    // is 52, so "52w" gives 364 days and "53w" is refused. The end check refuses leftovers such as
    // "3x".
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n < 1 ||
        n > longest_rhythm_days / unit)
        return refused(text);
    return schedule{schedule::kind::every, n * unit, 0};
}

std::string rhythm_text(const schedule& s) {
    switch (s.how) {
    case schedule::kind::learned: return "learn";
    case schedule::kind::never: return "none";
    // Whole weeks win, so "14d" is read as 14 days and comes back as "2w", while 10 stays "10d".
    case schedule::kind::every: return s.days % 7 == 0 ? std::to_string(s.days / 7) + "w" : std::to_string(s.days) + "d";
    case schedule::kind::weekdays: break;
    }
    std::string out;
    for (std::size_t day = 0; day < weekday_names.size(); ++day)
        if (s.weekdays >> day & 1U) out += (out.empty() ? "" : ",") + std::string(weekday_names[day]);
    return out;
}

std::string schedule_json(const std::map<std::int64_t, schedule>& schedules) {
    std::string out = "{\"schedule\": [";
    bool first = true;
    for (const auto& [tid, set] : schedules) {
        // Skipped before the separator is written; `first` tracks what was output, so a skipped
        // entry leaves no stray comma.
        if (set.how == schedule::kind::learned) continue;
        out += first ? "\n  " : ",\n  ";
        first = false;
        out += "{\"tid\": " + std::to_string(tid) + ", ";
        if (set.how == schedule::kind::weekdays) {
            out += "\"weekdays\": [";
            bool first_day = true;
            for (int day = 1; day <= 7; ++day) {
                if (!on_weekday(set.weekdays, day)) continue;
                out += (first_day ? "" : ", ") + std::to_string(day);
                first_day = false;
            }
            out += "]}";
        } else {
            // A task that is never due is written with null days, which keeps it distinct from a
            // learned one, absent from the list.
            out += "\"days\": " + (set.how == schedule::kind::every ? std::to_string(set.days) : std::string("null")) + "}";
        }
    }
    out += first ? "]}\n" : "\n]}\n";
    return out;
}

}  // namespace tally::accounts
