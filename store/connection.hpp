#pragma once
// One SQLite connection of the pool, with the prepared forms made on it. Internal to the store.
//
// A connection is lent to one operation (or one open result set) at a time, or idle in the pool, or
// closed. Only the thread it is lent to touches the SQLite handle and `forms`; `where` and
// `finalize_pending` belong to the pool's lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/store_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tally::store::detail {

struct statement_core;

struct connection {
    enum class state { lent, idle, closed };

    struct form {
        std::weak_ptr<statement_core> owner;  // the prepared statement it belongs to
        sqlite3_stmt* statement = nullptr;
    };

    sqlite3* handle = nullptr;
    std::uint64_t id = 0;  // never reused, so a prepared statement can tell connections apart

    // under the pool's lock
    state where = state::lent;
    std::vector<sqlite3_stmt*> finalize_pending;  // forms of released statements, finalized at return

    // by the borrower only
    std::vector<form> forms;

    connection() = default;
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
};

// Opens `data_source` read-write, creating a missing file (flags READWRITE, CREATE, FULLMUTEX, URI)
// and runs the set-up pragmas: busy_timeout 5000, locking_mode NORMAL, synchronous NORMAL. On failure
// nothing stays open.
result<std::shared_ptr<connection>> set_up_connection(const std::string& data_source, std::uint64_t id);

// Finalizes one form made on the connection and forgets it. Requires: the caller borrows it.
void finalize_form(connection& conn, sqlite3_stmt* statement);

// Finalizes every form made on the connection, detaching each from its prepared statement, then
// closes the SQLite handle. Requires: the connection is lent to nobody else and is counted out.
void close_connection(connection& conn);

}  // namespace tally::store::detail
