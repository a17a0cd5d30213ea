#include "main/handlers.hpp"
#include "main/listing.hpp"
#include "main/records.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"
#include "store/ledger_tables.hpp"

namespace tally {

// the listing reads whole rows by position
static_assert(store::reads_whole_row<decltype(task::TID), decltype(task::Name), decltype(task::Points)>("activities"));

void getTasks(shell::context& c, store::db_handle& db) {
    list_table<task>(c, db, "SELECT * FROM activities", [](const store::result_set& rows, task& t) {
        return rows.read_into(t.TID, t.Name, t.Points);
    }, [](std::optional<std::vector<task>> tasks) { return taskArray{std::move(tasks)}; });
}

// The reply echoes the body as decoded: its tid is what the client sent, never the new row's.
void addTask(shell::context& c, store::db_handle& db) {
    task t;
    if (!shell::bind_body(c, t)) {
        shell::json_reply(c, 400, t);
        return;
    }
    insert_row(c, db, "INSERT INTO activities (name, points) VALUES (?,?)", {t.Name, t.Points}, t);
}

}  // namespace tally
