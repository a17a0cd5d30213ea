/*
 * Turns rows of the store into the JSON files from which the page takes names and rhythms. Both
 * publishers take one shared lock, read all their rows, and only then hand the finished text over
 * to replace the old file. A failure ends in a throttled log line and a plain return, so the
 * caller is not told of it.
 */
#include "main/published_files.hpp"

#include <map>
#include <mutex>
#include <string>

#include "accounts/people_file.hpp"
#include "accounts/schedule.hpp"
#include "accounts/session_user.hpp"
#include "base/error_log.hpp"
#include "base/replace_file.hpp"
#include "base/system_error.hpp"

namespace tally {
namespace {

std::mutex& publishing() {
    static std::mutex one_at_a_time;
    return one_at_a_time;
}

void report(std::string_view file, const std::string& why) {
    // One throttle serves both files, so a failure for one can use up the line that the other's
    // would have had.
    static base::log_throttle throttle;
    if (throttle.pass() == 0) return;
    base::log_error("publish: " + std::string(file) + " not written: " + why + " (tally-admin publish-names writes it)");
}

// the page's files are the service's user's, read by whoever serves them
void write(std::string_view file, const std::string& text) {
    if (auto written = base::replace_file(std::string(file), text, 0644); !written)
        report(file, base::system_error_text(written.error()));
}

}  // namespace

void publish_people(store::db_handle& db) {
    // Taken before the query, not just around the write: otherwise a publisher that read earlier
    // could write later and leave older rows in the file.
    const std::lock_guard lock(publishing());
    std::vector<accounts::user_name> people;
    // the former users are no admins any more
    const std::string users = "SELECT uid, name, role = '" + std::string(accounts::admin_role) + "' FROM users ORDER BY uid";
    const std::string former = "SELECT uid, name, 0 FROM (" + std::string(accounts::read_former_users_sql) + ")";
    // Both queries give the same three columns, so one loop reads them, current users first.
    for (const std::string& sql : {users, former}) {
        auto rows = db.query(sql);
        if (!rows) return report(accounts::people_file_path, rows.error().text);
        while (rows->next()) {
            accounts::user_name u;
            std::int64_t admin = 0;
            if (auto read = rows->read_into(u.uid, u.name, admin); !read) return report(accounts::people_file_path, read.error().text);
            u.admin = admin != 0;
            people.push_back(std::move(u));
        }
        // The loop also ends when reading fails; returning here keeps a list cut short from
        // replacing the file.
        if (const auto& failure = rows->failure()) return report(accounts::people_file_path, failure->text);
    }
    write(accounts::people_file_path, accounts::people_json(std::move(people)));
}

void publish_schedules(store::db_handle& db) {
    const std::lock_guard lock(publishing());
    std::map<std::int64_t, accounts::schedule> schedules;
    // NULL read as 0, which no rhythm is: days 0 and weekdays 0 is never due
    auto rows = db.query("SELECT tid, coalesce(days, 0), coalesce(weekdays, 0) FROM schedules ORDER BY tid");
    if (!rows) return report(accounts::schedule_file_path, rows.error().text);
    while (rows->next()) {
        std::int64_t tid = 0, days = 0, weekdays = 0;
        if (auto read = rows->read_into(tid, days, weekdays); !read) return report(accounts::schedule_file_path, read.error().text);
        using kind = accounts::schedule::kind;
        // Days win when both are positive: days 3 gives every 3, days 0 with weekdays 5 gives
        // weekdays 5, and 0 with 0 gives never.
        schedules[tid] = days > 0       ? accounts::schedule{kind::every, static_cast<int>(days), 0}
                         : weekdays > 0 ? accounts::schedule{kind::weekdays, 0, static_cast<unsigned>(weekdays)}
                                        : accounts::schedule{kind::never, 0, 0};
    }
    if (const auto& failure = rows->failure()) return report(accounts::schedule_file_path, failure->text);
    write(accounts::schedule_file_path, accounts::schedule_json(schedules));
}

}  // namespace tally
