#pragma once
// The process-wide store handle: one database file reached through a pool of SQLite connections.
// Thread-safe: every request's thread may use it at once; each operation borrows a connection of its
// own (setting one up when none is idle) and never waits for another operation to return one.
// Creating the handle opens nothing, so a missing or damaged database shows at the first
// operation, and a failed connection set-up is forgotten: the next operation tries afresh.
// Store operations never throw; they give a store_error beside their result.
//
// Writes go through write(), which commits the writes of many threads together (store/writer.hpp)
// on a connection the writer keeps; prepare() and query() read, each on a connection of its own.
// version() tells whether the file changed since a read, by any writer (store/data_version.hpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/arguments.hpp"
#include "store/data_changes.hpp"
#include "store/data_version.hpp"
#include "store/prepared_statement.hpp"
#include "store/result_set.hpp"
#include "store/single_row.hpp"
#include "store/store_error.hpp"
#include "store/write_step.hpp"

namespace tally::store {

namespace detail {
class pool;
class writer;
}  // namespace detail

class db_handle {
public:
    // Enough for 64 operations at once (64 keep-alive clients of the front end, each with a request
    // in flight); more idle connections would only hold descriptors and page caches.
    static constexpr std::size_t default_max_idle = 64;

    // `driver_name` must be "sqlite3" (operations on any other fail); `data_source` is handed to
    // SQLite unchanged as the file name (URI file names are accepted). Up to `max_idle` connections
    // stay open between operations. Sets SQLite up for the process the first time (memory statistics
    // off, which must precede SQLite's initialisation: create the handle before any other use of
    // SQLite). Cannot fail.
    db_handle(std::string driver_name, std::string data_source, std::size_t max_idle = default_max_idle);
    db_handle(const db_handle&) = delete;
    db_handle& operator=(const db_handle&) = delete;
    ~db_handle();  // closes the idle connections once nothing made from the handle is left

    // Prepares `sql` on a borrowed connection, returned before the call ends. Fails with SQLite's
    // refusal ("no such table: activities", "table activities has no column named points", ...).
    // The compiled form stays with the connection for the next prepare of the same text.
    result<prepared_statement> prepare(std::string_view sql);

    // Binds `args` to `sql`'s kept form on a borrowed connection (compiling it there the first
    // time); no row is fetched yet, so a failure that only stepping meets ("database is locked")
    // shows at the first next(). The connection stays borrowed until the result set is released.
    result<result_set> query(std::string_view sql, std::vector<argument> args = {});

    // Runs `sql` once with `args` in the writer's next group commit, and answers once that commit
    // returned: success means stored. Fails with SQLite's error for this write alone (a text that
    // does not prepare, a constraint), or with the batch's (a failed BEGIN or COMMIT: none of the
    // batch is stored).
    result<exec_result> write(std::string_view sql, std::vector<argument> args);

    // Runs `steps` in order as one write of the writer's next group commit: all of them are stored or
    // none (store/writer.hpp). A check step that finds something to refuse refuses the whole write,
    // which then answers its text and stores nothing; so a check and the statements after it are one
    // atomic step against every other writer. Fails as write() does, for the first step that fails.
    // Requires: at least one step.
    result<write_outcome> write_steps(std::vector<write_step> steps);
    // The same, for steps that the caller keeps (to run them again).
    result<write_outcome> write_steps(std::span<const write_step> steps);

    // The version of the file's committed content now, with no connection and no lock; nothing when
    // it cannot be told so (store/data_version.hpp). What was read between two equal versions may be
    // kept while this gives the same one.
    std::optional<data_version> version();

    // What has changed in the file, whoever changed it (store/data_changes.hpp): the writer notes
    // its own commits and finds other processes' ones; a handler notes which tables its write
    // changed once it was stored.
    data_changes& changes() { return changes_; }

    std::size_t open_connections() const;  // idle or lent (the writer's own among them)
    std::size_t idle_connections() const;  // the writer's own too, while no batch runs
    std::size_t kept_forms() const;        // prepared forms that the idle connections keep
    std::size_t writes_waiting() const;    // writes queued for a batch that has not started
    std::uint64_t write_batches() const;   // batches the writer has run

private:
    std::optional<store_error> unknown_driver() const;

    std::string driver_name_;
    std::shared_ptr<detail::pool> pool_;
    data_changes changes_;
    std::unique_ptr<detail::writer> writer_;
    data_version_reader versions_;
};

}  // namespace tally::store
