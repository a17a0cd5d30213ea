#include "main/database.hpp"
#include "main/handlers.hpp"
#include "main/listing.hpp"
#include "main/records.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"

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

}  // namespace tally
