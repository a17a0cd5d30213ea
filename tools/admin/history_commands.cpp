// The commands on the history: list-history, which names each entry by its row id, and undo, which
// takes one back as the page's Undo does: a reversing entry (the same uid and tid, the opposite points,
// the time of the undo), paired with it by the page's rule (reversals.hpp). The history is only ever
// added to, so an undo deletes nothing: it can be seen, and taken back in turn.

#include <chrono>
#include <ctime>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tools/admin/commands.hpp"
#include "tools/admin/ledger.hpp"
#include "tools/admin/reversals.hpp"
#include "tools/admin/text_rules.hpp"

namespace tally::admin {
namespace {

struct entry {
    std::int64_t rowid = 0;
    completion_key key;
    std::string time, user, task;
};

// The whole history in the order the service lists it, with the names of its users and tasks (former
// users' too), and the page's roles of its entries.
base::expected<std::vector<entry>, admin_error> read_history(ledger& db) {
    auto former = db.integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'former_users'");
    if (!former) return base::unexpected(former.error());
    const std::string former_name = *former == 1 ? "(SELECT name FROM former_users WHERE uid = h.uid)" : "NULL";
    std::vector<entry> history;
    auto read = db.each_row("SELECT h.rowid, h.uid, h.taskid, h.pointsGained, h.time, coalesce(u.name, " + former_name +
                                ", 'User ' || h.uid), coalesce(a.name, 'Task ' || h.taskid) FROM history AS h "
                                "LEFT JOIN users AS u ON u.uid = h.uid LEFT JOIN activities AS a ON a.rowid = h.taskid "
                                "ORDER BY h.rowid",
                            {}, [&](const row_view& row) {
                                history.push_back({row.integer(0), {row.integer(1), row.integer(2), row.integer(3)},
                                                   row.text(4), row.text(5), row.text(6)});
                            });
    if (!read) return base::unexpected(read.error());
    return history;
}

std::vector<entry_role> roles_of(const std::vector<entry>& history) {
    std::vector<completion_key> keys;
    keys.reserve(history.size());
    for (const entry& e : history) keys.push_back(e.key);
    return pair_reversals(keys);
}

std::string points_text(std::int64_t points) {
    return std::to_string(points) + (points == 1 || points == -1 ? " point" : " points");
}

// Now as the page writes a time: UTC, to the millisecond ("2024-05-11T12:00:00.000Z").
std::string now_text() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

}  // namespace

done list_history_command(const invocation& call) {
    if (auto ok = expect_arguments(call, 0, ""); !ok) return ok;
    auto db = ledger::open(call.db, ledger::access::read_only);
    if (!db) return base::unexpected(db.error());
    auto history = read_history(*db);
    if (!history) return base::unexpected(history.error());
    const std::vector<entry_role> roles = roles_of(*history);
    std::string out = "rowid\ttime\tuser\ttask\tpoints\tstatus\n";
    for (std::size_t i = 0; i < history->size(); ++i) {
        const entry& e = (*history)[i];
        const char* status = roles[i] == entry_role::reversed ? "taken back" : roles[i] == entry_role::reversal ? "reversal" : "";
        out += std::to_string(e.rowid) + "\t" + shown(e.time) + "\t" + shown(e.user) + "\t" + shown(e.task) + "\t" +
               std::to_string(e.key.points) + "\t" + status + "\n";
    }
    std::cout << out;
    return {};
}

// The entry must stand (neither taken back nor a reversal) and be the latest standing one of its uid,
// tid and points: a reversal pairs with that one, so an older one cannot be taken back on its own.
done undo_command(const invocation& call) {
    if (auto ok = expect_arguments(call, 1, "ROWID"); !ok) return ok;
    auto rowid = parse_whole_number(call.argument(0), "ROWID");
    if (!rowid) return base::unexpected(rowid.error());
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    auto transaction = write_transaction::begin(*db);
    if (!transaction) return base::unexpected(transaction.error());
    auto history = read_history(*db);
    if (!history) return base::unexpected(history.error());
    const std::vector<entry_role> roles = roles_of(*history);
    std::size_t at = 0;
    while (at < history->size() && (*history)[at].rowid != *rowid) ++at;
    if (at == history->size())
        return failure("no entry of the history has row id " + std::to_string(*rowid) + " (tally-admin list-history shows them)");
    const entry& e = (*history)[at];
    const std::string which = "row " + std::to_string(e.rowid) + " (" + quoted_value(e.user) + ", " + quoted_value(e.task) +
                              ", " + points_text(e.key.points) + ")";
    if (roles[at] == entry_role::reversed) return failure(which + " was taken back already");
    if (roles[at] == entry_role::reversal) return failure(which + " takes another entry back: undo that one's reversal instead");
    if (e.key.points == 0) return failure(which + " gained no points: there is nothing to take back");
    for (std::size_t later = at + 1; later < history->size(); ++later) {
        const entry& l = (*history)[later];
        if (roles[later] == entry_role::standing && l.key.uid == e.key.uid && l.key.tid == e.key.tid &&
            l.key.points == e.key.points)
            return failure(which + " has a later one of the same user, task and points, row " + std::to_string(l.rowid) +
                           ", which a reversal would take back: undo " + std::to_string(l.rowid) + " first");
    }
    const std::string time = now_text();
    if (auto added = db->run("INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)",
                             {e.key.uid, e.key.tid, time, -e.key.points});
        !added)
        return base::unexpected(added.error());
    const std::int64_t reversal = db->last_insert_rowid();
    if (auto committed = transaction->commit(); !committed) return committed;
    std::cout << "took back " << which << ": row " << reversal << " records " << points_text(-e.key.points) << " at " << time
              << "\n";
    return {};
}

}  // namespace tally::admin
