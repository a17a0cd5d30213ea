#include "base/utf8.hpp"
#include "main/handlers.hpp"
#include "main/listing.hpp"
#include "main/records.hpp"
#include "main/session_handlers.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"
#include "shell/refusal.hpp"
#include "store/ledger_tables.hpp"

namespace tally {

// the listing reads whole rows by position
static_assert(store::reads_whole_row<decltype(task::TID), decltype(task::Name), decltype(task::Points)>("activities"));

void getTasks(shell::context& c, store::db_handle& db) {
    list_table<task>(c, db, "SELECT * FROM activities", [](const store::result_set& rows, task& t) {
        return rows.read_into(t.TID, t.Name, t.Points);
    }, [](std::optional<std::vector<task>> tasks) { return taskArray{std::move(tasks)}; });
}

namespace {

constexpr std::string_view insert_task = "INSERT INTO activities (name, points) VALUES (?,?)";

// Binds the body; a body that does not bind is answered 400 with the record as it was left.
bool bind_task(shell::context& c, task& t) {
    if (shell::bind_body(c, t)) return true;
    shell::json_reply(c, 400, t);
    return false;
}

}  // namespace

// The reply echoes the body as decoded: its tid is what the client sent, never the new row's.
void addTask(shell::context& c, store::db_handle& db) {
    task t;
    if (bind_task(c, t)) insert_row(c, db, insert_task, {t.Name, t.Points}, t);
}

// One name of 50 MB would make every later listing slow, for everyone.
void addTask_bounded(shell::context& c, store::db_handle& db) {
    task t;
    if (!bind_task(c, t)) return;
    if (accounts::task_name_too_long(t.Name)) {
        shell::refuse(c, 400, "name-too-long", "A task's name may be at most 200 characters long.");
        return;
    }
    insert_row(c, db, insert_task, {t.Name, t.Points}, t);
}

}  // namespace tally
