/*
 * Carries schedules from the database to the page: the table's rows become a map by tid, and the
 * map becomes the JSON file. Publishing reads the table afresh on each call, so a changed schedule
 * reaches the page only after another publish. Parsing typed text stands apart and stores nothing.
 */
#include "tools/admin/schedule.hpp"

#include <charconv>

#include "tools/admin/files.hpp"
#include "tools/admin/people.hpp"
#include "tools/admin/text_rules.hpp"

namespace tally::admin {
namespace fs = std::filesystem;

base::expected<std::map<std::int64_t, schedule>, admin_error> read_schedules(ledger& db) {
    auto kept = db.integer("SELECT count(*) FROM pragma_table_info('schedules') WHERE name = 'weekdays'");
    if (!kept) return base::unexpected(kept.error());
    if (*kept == 0)
        return failure(db.path().string() + " keeps no schedules yet (it is at an older version): run tally-admin upgrade");
    std::map<std::int64_t, schedule> schedules;
    auto read = db.each_row(accounts::read_schedules_sql, {}, [&](const row_view& row) {
        schedule& s = schedules[row.integer(0)];
        // Days win over weekdays, and a row with both NULL means never. Days NULL with weekdays 5
        // (bits 1 + 4) is Monday and Wednesday.
        if (sqlite3_value_type(row.value(1)) != SQLITE_NULL) s = {schedule::kind::every, static_cast<int>(row.integer(1)), 0};
        else if (sqlite3_value_type(row.value(2)) != SQLITE_NULL)
            s = {schedule::kind::weekdays, 0, static_cast<unsigned>(row.integer(2))};
        else s = {schedule::kind::never, 0, 0};
    });
    if (!read) return base::unexpected(read.error());
    return schedules;
}

base::expected<schedule, admin_error> parse_every(const std::string& text) {
    auto parsed = accounts::parse_rhythm(text);
    if (!parsed) return value_error("EVERY " + parsed.error().why);
    return *parsed;
}

base::expected<fs::path, admin_error> publish_schedule(ledger& db) {
    const auto names = people_file_for(db.path());
    if (!names)
        return failure(db.path().string() + " is not in a database/ directory, so no service shows its schedules");
    // Read before touching the disk, so a failed read leaves the published file as it was.
    auto schedules = read_schedules(db);
    if (!schedules) return failure("schedules not published: " + schedules.error().text);
    const fs::path file = names->parent_path() / "schedule.json";
    std::error_code ec;
    // An existing directory sets no error; a missing parent does, since only the last level is
    // made.
    fs::create_directory(file.parent_path(), ec);
    if (ec) return failure("cannot make " + file.parent_path().string() + ": " + system_error_text(ec.value()));
    if (auto written = replace_file(file, schedule_json(*schedules), 0644); !written) return base::unexpected(written.error());
    return file;
}

}  // namespace tally::admin
