#pragma once
// A statement prepared once and run any number of times. Thread-safe: several threads may execute or
// query one prepared statement at once; each use borrows a connection of its own and uses (or makes)
// that connection's kept form of the statement's text.
// Move-only. The destructor releases (RAII); release() may come earlier. After release, execute and
// query_row fail with "sql: statement is closed".

#include <memory>
#include <vector>

#include "store/arguments.hpp"
#include "store/exec_result.hpp"
#include "store/single_row.hpp"
#include "store/store_error.hpp"

namespace tally::store {

namespace detail {
struct statement_core;
}

class prepared_statement {
public:
    prepared_statement(prepared_statement&&) noexcept = default;
    prepared_statement& operator=(prepared_statement&& other) noexcept;
    prepared_statement(const prepared_statement&) = delete;
    prepared_statement& operator=(const prepared_statement&) = delete;
    ~prepared_statement() { release(); }

    // Binds one argument per placeholder, in order, and steps once, in autocommit mode on a borrowed
    // connection (a write that must not meet the writer's transaction goes through db_handle::write).
    // Fails with "sql: expected %d arguments, got %d", with SQLite's error (the statement is then
    // reset and its bindings cleared; SQLite undoes the failed statement), or when closed. The
    // connection is returned before the call ends.
    result<exec_result> execute(std::vector<argument> args);

    // Runs the statement as a query and gives its first row to read; a failure here is kept and
    // given by the read. The connection stays borrowed until the read ends.
    single_row query_row(std::vector<argument> args);

    // Closes the statement: later calls fail. The compiled forms stay with their connections for the
    // next statement of the same text, and a single_row made from this statement keeps working until
    // it is read. Idempotent.
    void release();

private:
    friend class db_handle;
    explicit prepared_statement(std::shared_ptr<detail::statement_core> core) : core_(std::move(core)) {}

    std::shared_ptr<detail::statement_core> core_;
};

}  // namespace tally::store
