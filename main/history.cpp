#include "main/handlers.hpp"
#include "main/listing.hpp"
#include "main/records.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"
#include "store/ledger_tables.hpp"

namespace tally {

// The handler looks nothing up: the client names the user, the task and the points.
void completeTask(shell::context& c, store::db_handle& db) {
    historyData h;
    if (!shell::bind_body(c, h)) {
        shell::json_reply(c, 400, h);
        return;
    }
    insert_row(c, db, "INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)",
               {h.UID, h.TID, h.Time, h.PointsGained}, h);
}

// the listing reads whole rows by position
static_assert(store::reads_whole_row<decltype(historyData::UID), decltype(historyData::TID), decltype(historyData::Time),
                                     decltype(historyData::PointsGained)>("history"));

void getHistory(shell::context& c, store::db_handle& db) {
    list_table<historyData>(c, db, "SELECT * FROM history", [](const store::result_set& rows, historyData& h) {
        return rows.read_into(h.UID, h.TID, h.Time, h.PointsGained);
    }, [](std::optional<std::vector<historyData>> history) { return historyArray{std::move(history)}; });
}

}  // namespace tally
