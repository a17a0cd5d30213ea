#include "main/handlers.hpp"
#include "main/listing.hpp"
#include "main/records.hpp"
#include "main/text_bounds.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"
#include "store/ledger_tables.hpp"

namespace tally {

// the listing reads whole rows by position
static_assert(store::reads_whole_row<decltype(task::TID), decltype(task::Name), decltype(task::Points)>("activities"));

void getTasks(shell::context& c, const services& s) {
    answer_listing(c, s.db, s.kept.tasks, [&] {
        return read_listing<task>(s.db, "SELECT * FROM activities", [](const store::result_set& rows, task& t) {
            return rows.read_into(t.TID, t.Name, t.Points);
        }, [](std::optional<std::vector<task>> tasks) { return taskArray{std::move(tasks)}; });
    });
}

namespace {

constexpr std::string_view insert_task = "INSERT INTO activities (name, points) VALUES (?,?)";

}  // namespace

// The reply echoes the body as decoded: its tid is what the client sent, never the new row's. A body
// that does not bind is answered 400 with the record as it was left.
void addTask(shell::context& c, const services& s) {
    task t;
    if (!shell::bind_body(c, t)) {
        shell::json_reply(c, 400, t);
        return;
    }
    if (s.sessions && !within_bounds(c, t)) return;
    insert_row(c, s.db, insert_task, {t.Name, t.Points}, t);
}

}  // namespace tally
