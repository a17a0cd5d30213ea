#pragma once
// Binding arguments to a statement's placeholders, in order, and running a statement once.
// Internal to the store.

#include <span>

#include "store/arguments.hpp"
#include "store/exec_result.hpp"
#include "store/store_error.hpp"

struct sqlite3_stmt;

namespace tally::store::detail {

class connection;

// Fails with "sql: expected %d arguments, got %d" when the counts differ. Otherwise resets the
// statement and binds argument i to placeholder i (from 1): integers as 64-bit integers, texts as
// copies of their bytes with their explicit length (an empty text is a zero-length text, not NULL).
// When SQLite refuses, the statement is reset and its bindings cleared.
// Requires: the caller borrows `conn`, on which `statement` was made.
result<void> bind_arguments(connection& conn, sqlite3_stmt* statement, std::span<const argument> args);

// Binds `args` and steps once. SQLITE_DONE, SQLITE_ROW and SQLITE_OK are success, with the
// connection's count of changed rows and last inserted row id; the statement is reset either way,
// and after a failure its bindings are cleared too (SQLite undoes the failed statement).
// Requires: as bind_arguments.
result<exec_result> step_once(connection& conn, sqlite3_stmt* statement, std::span<const argument> args);

}  // namespace tally::store::detail
