/*
 * Confirms that the session tables can be read by running one probe per table against the open
 * database and turning the first failure into a missing_table with its name and the store's error.
 * The probes share one list with required_tables(), so both callers see the same order.
 */
#include "accounts/required_tables.hpp"

#include <string_view>

namespace tally::accounts {
namespace {

// LIMIT 0 returns no row, but SQLite must still resolve the table and each named column, so a
// missing column fails as a missing table does.
constexpr required_table required[] = {
    {"sessions", "SELECT id, uid, created, expires FROM sessions LIMIT 0"},
    {"task_settings", "SELECT tid, assign, approval, retired FROM task_settings LIMIT 0"},
    {"task_people", "SELECT tid, place, uid FROM task_people LIMIT 0"},
    {"approvals", "SELECT id, uid, taskid, time, pointsGained, asked, rejected, note FROM approvals LIMIT 0"},
    {"former_users", "SELECT uid, name FROM former_users LIMIT 0"},
    {"schedules", "SELECT tid, days, weekdays FROM schedules LIMIT 0"},
    {"devices", "SELECT id, uid, last_login FROM devices LIMIT 0"},
    {"entry_authors", "SELECT entry, uid, recorded FROM entry_authors LIMIT 0"},
    {"idempotency_keys", "SELECT uid, key, created, status, reply FROM idempotency_keys LIMIT 0"},
    {"api_tokens", "SELECT hash, uid, expires FROM api_tokens LIMIT 0"},
};

std::optional<store::store_error> unreadable(store::db_handle& db, std::string_view probe) {
    // A probe can fail here or only once it is stepped, so next() is called for its effect on
    // failure(), not for a row.
    auto rows = db.query(probe);
    if (!rows) return std::move(rows.error());
    rows->next();
    return rows->failure();
}

}  // namespace

std::span<const required_table> required_tables() { return required; }

base::expected<void, missing_table> check_required_tables(store::db_handle& db) {
    for (const required_table& t : required)
        if (std::optional<store::store_error> why = unreadable(db, t.probe))
            return base::unexpected(missing_table{std::string(t.name), std::move(*why)});
    return {};
}

}  // namespace tally::accounts
