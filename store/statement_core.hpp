#pragma once
// What a prepared statement shares between the threads that use it: its SQL text and its prepared
// forms, one per connection. Internal to the store.
//
// A form is used only by the borrower of its connection; it is finalized only by a borrower of that
// connection too (the pool sees to it at release), so no thread finalizes a form another one steps.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/store_error.hpp"

struct sqlite3_stmt;

namespace tally::store::detail {

class pool;
struct connection;

struct statement_core {
    struct form {
        std::weak_ptr<connection> conn;
        std::uint64_t connection_id = 0;
        sqlite3_stmt* statement = nullptr;
    };

    std::shared_ptr<pool> owner;
    std::string sql;

    std::mutex mutex;  // guards what follows; never held while the pool's lock is taken
    bool released = false;
    std::vector<form> forms;
};

// The statement's form on `conn`, prepared there when it has none yet. Fails with "sql: statement
// is closed" once the statement is released, or with SQLite's refusal of the text.
// Requires: the caller borrows `conn`.
result<sqlite3_stmt*> form_on(const std::shared_ptr<statement_core>& core, const std::shared_ptr<connection>& conn);

// Marks the statement released and has every form finalized: at once on an idle connection, at its
// return on a lent one (so after any result set made from it is released). A second call does nothing.
void release(statement_core& core);

// Drops the record of the form on a connection that is being closed.
void forget_connection(statement_core& core, std::uint64_t connection_id);

store_error statement_closed();

}  // namespace tally::store::detail
