#include "main/handlers.hpp"
#include "main/household_change.hpp"
#include "main/listing.hpp"
#include "main/records.hpp"
#include "main/text_bounds.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"
#include "store/ledger_tables.hpp"

namespace tally {

// the listing reads whole rows by position
static_assert(store::reads_whole_row<decltype(task::TID), decltype(task::Name), decltype(task::Points)>("activities"));

namespace {

constexpr std::string_view all_tasks = "SELECT * FROM activities";
// a retired task has left the catalogue (its history stays, and GET /getTaskSettings still names it)
constexpr std::string_view tasks_not_retired =
    "SELECT * FROM activities WHERE rowid NOT IN (SELECT tid FROM task_settings WHERE retired IS NOT NULL)";

}  // namespace

// Retired tasks are a household's setting, so only with sessions.
void getTasks(shell::context& c, const services& s) {
    const std::string_view sql = s.sessions ? tasks_not_retired : all_tasks;
    answer_listing(c, s.db, s.kept.tasks, [&] {
        return read_listing<task>(s.db, sql, [](const store::result_set& rows, task& t) {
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
    if (!s.sessions) return insert_row(c, s.db, insert_task, {t.Name, t.Points}, t, store::data_changes::tasks);
    if (!within_bounds(c, t)) return;
    auto done = s.db.write(insert_task, {t.Name, t.Points});
    if (done) announce_change(s, {"tasks"});
    shell::json_reply(c, done ? 200 : 304, t);
}

}  // namespace tally
