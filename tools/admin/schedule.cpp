/*
 * Reads the schedules table into a map ordered by tid, turns that map into the JSON text for the
 * page, and parses the EVERY argument of set-schedule. Publishing chains the first two, so the
 * file is made from the rows in the database and not from what a command was given.
 */
#include "tools/admin/schedule.hpp"

#include <charconv>

#include "tools/admin/files.hpp"
#include "tools/admin/people.hpp"
#include "tools/admin/text_rules.hpp"

namespace tally::admin {
namespace fs = std::filesystem;

base::expected<std::map<std::int64_t, schedule>, admin_error> read_schedules(ledger& db) {
    // A query on a missing table would fail with a bare SQL error, so the table is looked for
    // first and the failure can say what to run.
    auto kept = db.integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'schedules'");
    if (!kept) return base::unexpected(kept.error());
    if (*kept == 0)
        return failure(db.path().string() + " keeps no schedules yet (it is at an older version): run tally-admin upgrade");
    std::map<std::int64_t, schedule> schedules;
    auto read = db.each_row("SELECT tid, days FROM schedules ORDER BY tid", {}, [&](const row_view& row) {
        // The type is tested before the number is read, because NULL stands for never due and must
        // not pass for a count of days.
        if (sqlite3_value_type(row.value(1)) == SQLITE_NULL) schedules[row.integer(0)] = {schedule::kind::never, 0};
        else schedules[row.integer(0)] = {schedule::kind::every, static_cast<int>(row.integer(1))};
    });
    if (!read) return base::unexpected(read.error());
    return schedules;
}

std::string schedule_json(const std::map<std::int64_t, schedule>& schedules) {
    std::string out = "{\"schedule\": [";
    bool first = true;
    for (const auto& [tid, set] : schedules) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        out += "{\"tid\": " + std::to_string(tid) + ", \"days\": " +
               (set.how == schedule::kind::every ? std::to_string(set.days) : std::string("null")) + "}";
    }
    // With no schedules the bracket closes on the same line, giving {"schedule": []}.
    out += first ? "]}\n" : "\n]}\n";
    return out;
}

base::expected<every_text, admin_error> parse_every(const std::string& text) {
    if (text == "none") return every_text{false, {schedule::kind::never, 0}};
    // The schedule is left at its default here, so a caller must look at learn before it uses set.
    if (text == "learn") return every_text{true, {}};
    std::string_view digits = text;
    int unit = 1;
    if (!digits.empty() && (digits.back() == 'd' || digits.back() == 'w')) {
        unit = digits.back() == 'w' ? 7 : 1;
        digits.remove_suffix(1);
    }
    // For 2w the suffix is already cut off, so 2 is read and the unit 7 makes it 14 days. 52w
    // gives 364 and is taken, while 53w gives 371 and is refused.
    int n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // a year of days at most: beyond that nothing is ever due in a household's lifetime of reminders
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n < 1 || n * unit > 366)
        return value_error("EVERY is a number of days (3 or 3d) or weeks (2w) from 1 day to 366, none (never due) or learn "
                           "(from the history): not " + quoted_value(text));
    return every_text{false, {schedule::kind::every, n * unit}};
}

base::expected<fs::path, admin_error> publish_schedule(ledger& db) {
    const auto names = people_file_for(db.path());
    if (!names)
        return failure(db.path().string() + " is not in a database/ directory, so no service shows its schedules");
    auto schedules = read_schedules(db);
    if (!schedules) return failure("schedules not published: " + schedules.error().text);
    const fs::path file = names->parent_path() / "schedule.json";
    std::error_code ec;
    // A directory that exists already is no error here; ec is set when it could not be made.
    fs::create_directory(file.parent_path(), ec);
    if (ec) return failure("cannot make " + file.parent_path().string() + ": " + system_error_text(ec.value()));
    if (auto written = replace_file(file, schedule_json(*schedules), 0644); !written) return base::unexpected(written.error());
    return file;
}

}  // namespace tally::admin
