#pragma once
// The process-wide store handle: one database file reached through a pool of SQLite connections.
// Thread-safe: every request's thread may use it at once; each operation borrows a connection of its
// own (setting one up when none is idle) and never waits for another operation to return one.
// Creating the handle touches nothing, so a missing or damaged database shows at the first
// operation, and a failed connection set-up is forgotten: the next operation tries afresh.
// Store operations never throw; they give a store_error beside their result.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/arguments.hpp"
#include "store/prepared_statement.hpp"
#include "store/result_set.hpp"
#include "store/single_row.hpp"
#include "store/store_error.hpp"

namespace tally::store {

namespace detail {
class pool;
}

class db_handle {
public:
    // `driver_name` must be "sqlite3" (operations on any other fail); `data_source` is handed to
    // SQLite unchanged as the file name (URI file names are accepted). Cannot fail.
    db_handle(std::string driver_name, std::string data_source);
    db_handle(const db_handle&) = delete;
    db_handle& operator=(const db_handle&) = delete;
    ~db_handle();  // closes the idle connections once nothing made from the handle is left

    // Prepares `sql` on a borrowed connection, returned before the call ends. Fails with SQLite's
    // refusal ("no such table: activities", "table activities has no column named points", ...).
    result<prepared_statement> prepare(std::string_view sql);

    // Prepares `sql` for this result set alone and binds `args`; no row is fetched yet, so a failure
    // that only stepping meets ("database is locked") shows at the first next(). The connection stays
    // borrowed until the result set is released.
    result<result_set> query(std::string_view sql, std::vector<argument> args = {});

    std::size_t open_connections() const;  // idle or lent
    std::size_t idle_connections() const;

private:
    std::optional<store_error> unknown_driver() const;

    std::string driver_name_;
    std::shared_ptr<detail::pool> pool_;
};

}  // namespace tally::store
