#pragma once
// What a prepared statement shares between the threads that use it: its pool, its SQL text and
// whether it is released. Internal to the store. The compiled forms belong to the connections, which
// keep one per SQL text; a prepared statement asks the connection it borrowed for its form.

#include <atomic>
#include <memory>
#include <string>

#include "store/store_error.hpp"

struct sqlite3_stmt;

namespace tally::store::detail {

class pool;
class connection;

struct statement_core {
    std::shared_ptr<pool> owner;
    std::string sql;
    std::atomic<bool> released{false};
};

// The statement's form on `conn`, prepared there when the connection keeps none yet. Fails with
// "sql: statement is closed" once the statement is released, or with SQLite's refusal of the text.
// Requires: the caller borrows `conn`.
result<sqlite3_stmt*> form_on(const statement_core& core, connection& conn);

store_error statement_closed();

}  // namespace tally::store::detail
