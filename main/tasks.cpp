#include "main/database.hpp"
#include "main/handlers.hpp"
#include "main/listing.hpp"
#include "main/records.hpp"
#include "base/utf8.hpp"
#include "main/session_handlers.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"
#include "shell/refusal.hpp"

namespace tally {

void getTasks(shell::context& c) {
    list_table<task>(c, "SELECT * FROM activities", [](const store::result_set& rows, task& t) {
        return rows.read_into(t.TID, t.Name, t.Points);
    }, [](std::optional<std::vector<task>> tasks) { return taskArray{std::move(tasks)}; });
}

// The reply echoes the body as decoded: its tid is what the client sent, never the new row's.
void addTask(shell::context& c) {
    task t;
    if (!shell::bind_body(c, t)) {
        shell::json_reply(c, 400, t);
        return;
    }
    insert_row(c, "INSERT INTO activities (name, points) VALUES (?,?)", {t.Name, t.Points}, t);
}

// One name of a 50 MB would make every later listing slow, for everyone.
void addTask_bounded(shell::context& c, store::db_handle& db) {
    task t;
    if (!shell::bind_body(c, t)) {
        shell::json_reply(c, 400, t);
        return;
    }
    if (base::utf8_length(t.Name) > longest_task_name) {
        shell::refuse(c, 400, "name-too-long", "A task's name may be at most 200 characters long.");
        return;
    }
    auto done = db.write("INSERT INTO activities (name, points) VALUES (?,?)", {t.Name, t.Points});
    shell::json_reply(c, done ? 200 : 304, t);
}

}  // namespace tally
