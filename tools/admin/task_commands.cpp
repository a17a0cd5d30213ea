// The commands on tasks: list-tasks, add-task, rename-task, set-points, set-schedule. The history keeps
// the points that each completion earned, so changing a task's points changes no past completion.

#include <iostream>
#include <string>

#include "tools/admin/check.hpp"
#include "tools/admin/commands.hpp"
#include "tools/admin/people.hpp"
#include "tools/admin/ledger.hpp"
#include "tools/admin/schedule.hpp"
#include "tools/admin/text_rules.hpp"

namespace tally::admin {
namespace {

base::expected<std::int64_t, admin_error> parse_tid(const std::string& text) { return parse_whole_number(text, "TID"); }

// The name of the task `tid`, or a failure that says there is none.
base::expected<std::string, admin_error> task_name(ledger& db, std::int64_t tid) {
    // Stays empty when no row matches, which tells an unknown tid apart from a read that failed.
    std::optional<std::string> name;
    auto read = db.each_row("SELECT name FROM activities WHERE tid = ?", {tid},
                            [&](const row_view& row) { name = row.text(0); });
    if (!read) return base::unexpected(read.error());
    if (!name) return failure("no task has tid " + std::to_string(tid) + " (tally-admin list-tasks shows them)");
    return *name;
}

}  // namespace

// The listing is gathered in a string and printed after both the read and the shape check have
// succeeded, so a failure leaves no partial table on the output.
done list_tasks_command(const invocation& call) {
    if (auto ok = expect_arguments(call, 0, ""); !ok) return ok;
    auto db = ledger::open(call.db, ledger::access::read_only);
    if (!db) return base::unexpected(db.error());
    std::string out = "tid\tname\tpoints\n";
    // With an empty table the row function is not called, and this starting value is what the
    // shape check gets.
    int columns = columns_read("activities");
    // by position, as the service lists them
    auto read = db->each_row("SELECT * FROM activities ORDER BY 1", {}, [&](const row_view& row) {
        columns = row.columns();
        // shown() escapes a tab or newline in a stored name, which would otherwise split the row.
        out += std::to_string(row.integer(0)) + "\t" + shown(row.text(1)) + "\t" + row.text(2) + "\n";
    });
    if (!read) return read;
    if (auto wrong = shape_problem(call.db, "activities", columns)) return failure(*wrong);
    std::cout << out;
    return {};
}

done add_task_command(const invocation& call) {
    if (auto ok = expect_arguments(call, 2, "NAME and POINTS"); !ok) return ok;
    auto given = task_name_text(call.argument(0), "NAME");
    if (!given) return base::unexpected(given.error());
    const std::string& name = *given;
    auto points = parse_whole_number(call.argument(1), "POINTS");
    if (!points) return base::unexpected(points.error());
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    if (auto added = db->run("INSERT INTO activities (name, points) VALUES (?, ?)", {name, *points}); !added)
        return base::unexpected(added.error());
    std::cout << "added task " << db->last_insert_rowid() << ": " << quoted_value(name) << " (" << *points << " points)\n";
    return {};
}

done rename_task_command(const invocation& call) {
    if (auto ok = expect_arguments(call, 2, "TID and NAME"); !ok) return ok;
    auto tid = parse_tid(call.argument(0));
    if (!tid) return base::unexpected(tid.error());
    auto given = task_name_text(call.argument(1), "NAME");
    if (!given) return base::unexpected(given.error());
    const std::string& name = *given;
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    auto transaction = write_transaction::begin(*db);
    if (!transaction) return base::unexpected(transaction.error());
    auto old_name = task_name(*db, *tid);
    if (!old_name) return base::unexpected(old_name.error());
    if (auto renamed = db->run("UPDATE activities SET name = ? WHERE tid = ?", {name, *tid}); !renamed)
        return base::unexpected(renamed.error());
    if (auto committed = transaction->commit(); !committed) return committed;
    std::cout << "renamed task " << *tid << ": " << quoted_value(*old_name) << " is now " << quoted_value(name) << "\n";
    return {};
}

// Writes to activities alone. Each history row holds its own pointsGained, which is why the
// message can say that past completions keep their points.
done set_points_command(const invocation& call) {
    if (auto ok = expect_arguments(call, 2, "TID and POINTS"); !ok) return ok;
    auto tid = parse_tid(call.argument(0));
    if (!tid) return base::unexpected(tid.error());
    auto points = parse_whole_number(call.argument(1), "POINTS");
    if (!points) return base::unexpected(points.error());
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    auto transaction = write_transaction::begin(*db);
    if (!transaction) return base::unexpected(transaction.error());
    // An UPDATE that matches no row is no error in SQL, so the task is looked up first to report
    // an unknown tid; its name also serves the message.
    auto name = task_name(*db, *tid);
    if (!name) return base::unexpected(name.error());
    if (auto changed = db->run("UPDATE activities SET points = ? WHERE tid = ?", {*points, *tid}); !changed)
        return base::unexpected(changed.error());
    if (auto committed = transaction->commit(); !committed) return committed;
    std::cout << "task " << *tid << " (" << quoted_value(*name) << ") is now worth " << *points
              << " points; past completions keep the points they earned\n";
    return {};
}

done set_schedule_command(const invocation& call) {
    if (auto ok = expect_arguments(call, 2, "TID and EVERY"); !ok) return ok;
    auto tid = parse_tid(call.argument(0));
    if (!tid) return base::unexpected(tid.error());
    auto every = parse_every(call.argument(1));
    if (!every) return base::unexpected(every.error());
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    {
        auto transaction = write_transaction::begin(*db);
        if (!transaction) return base::unexpected(transaction.error());
        if (auto kept = read_schedules(*db); !kept) return base::unexpected(kept.error());
        auto name = task_name(*db, *tid);
        if (!name) return base::unexpected(name.error());
        base::expected<std::int64_t, admin_error> changed = 0;
        switch (every->how) {
        case schedule::kind::learned: changed = db->run("DELETE FROM schedules WHERE tid = ?", {*tid}); break;
        case schedule::kind::never:
            changed = db->run("INSERT OR REPLACE INTO schedules (tid, days, weekdays) VALUES (?, NULL, NULL)", {*tid});
            break;
        case schedule::kind::every:
            changed = db->run("INSERT OR REPLACE INTO schedules (tid, days, weekdays) VALUES (?, ?, NULL)",
                              {*tid, std::int64_t{every->days}});
            break;
        case schedule::kind::weekdays:
            changed = db->run("INSERT OR REPLACE INTO schedules (tid, days, weekdays) VALUES (?, NULL, ?)",
                              {*tid, std::int64_t{every->weekdays}});
            break;
        }
        if (!changed) return base::unexpected(changed.error());
        if (auto committed = transaction->commit(); !committed) return committed;
        const std::string what = every->how == schedule::kind::learned ? "learned from its history"
                                 : every->how == schedule::kind::never ? "never due"
                                 : every->how == schedule::kind::weekdays ? "due on " + accounts::rhythm_text(*every)
                                 : every->days == 1 ? "due every day"
                                                    : "due every " + std::to_string(every->days) + " days";
        std::cout << "task " << *tid << " (" << quoted_value(*name) << ") is " << what << "\n";
    }
    if (!people_file_for(db->path())) return {};
    auto published = publish_schedule(*db);
    if (!published)
        return failure(published.error().text + "; the change to the database stands (set-schedule again to publish it)");
    return {};
}

}  // namespace tally::admin
