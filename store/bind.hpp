#pragma once
// Binding arguments to a statement's placeholders, in order. Internal to the store.

#include <span>

#include "store/arguments.hpp"
#include "store/store_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tally::store::detail {

// Fails with "sql: expected %d arguments, got %d" when the counts differ. Otherwise resets the
// statement and binds argument i to placeholder i (from 1): integers as 64-bit integers, texts as
// copies of their bytes with their explicit length (an empty text is a zero-length text, not NULL).
// When SQLite refuses, the statement is reset and its bindings cleared.
// Requires: the caller borrows the connection `db` of `statement`.
result<void> bind_arguments(sqlite3* db, sqlite3_stmt* statement, std::span<const argument> args);

}  // namespace tally::store::detail
