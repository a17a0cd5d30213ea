#pragma once
// The rows of a query, walked one at a time. A result set holds its connection from the query until
// it is released; while it is open and not at its end it also holds a read of the database file, so
// no write on another connection can commit until it ends or is released. Releasing resets the
// statement, which its connection keeps for the next query of the same text.
//
// Move-only, and owned by one thread. The destructor releases (RAII); release() may come earlier.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/arguments.hpp"
#include "store/fetched_value.hpp"
#include "store/store_error.hpp"

struct sqlite3_stmt;

namespace tally::store {

namespace detail {
class pool;
class lease;
class connection;
}  // namespace detail

class db_handle;
class prepared_statement;
class single_row;

class result_set {
public:
    // An empty result set, released already: next() answers false.
    result_set() = default;
    result_set(result_set&& other) noexcept;
    result_set& operator=(result_set&& other) noexcept;
    result_set(const result_set&) = delete;
    result_set& operator=(const result_set&) = delete;
    ~result_set() { release(); }

    // Fetches the next row and answers true, or answers false at the end of the rows and when
    // fetching fails (failure() then says why); at false the result set has released itself.
    bool next();

    // Converts the current row's columns, first to last, into `dests`, one per column. Fails with
    // "sql: expected %d destination arguments in Scan, not %d" (columns, destinations) writing
    // nothing, or at the first value that does not convert with
    // "sql: Scan error on column index %d, name %q: <conversion failure>", leaving the destinations
    // before that column written and the rest untouched.
    // Requires: next() last answered true (otherwise it fails and writes nothing).
    result<void> read(std::span<const destination> dests) const;

    // read() with destinations named directly: int64_t& or std::string&.
    template <class... D>
    result<void> read_into(D&... d) const {
        const std::array<destination, sizeof...(D)> dests{destination(&d)...};
        return read(dests);
    }

    // The store error that ended the walk; none while it runs and when it ended after the last row.
    const std::optional<store_error>& failure() const { return failure_; }

    // Ends the walk and returns the connection. A second call does nothing.
    void release();

    bool released() const { return released_; }

    // The values of the current row, fetched now; empty when not on a row.
    const std::vector<fetched_value>& row() const;

private:
    friend class db_handle;
    friend class prepared_statement;

    result_set(detail::lease lent, sqlite3_stmt* statement);

    void take_columns();

    std::shared_ptr<detail::pool> pool_;
    std::shared_ptr<detail::connection> connection_;
    sqlite3_stmt* statement_ = nullptr;
    bool released_ = true;
    bool on_row_ = false;
    bool columns_taken_ = false;
    std::vector<column_family> families_;  // per column, from its declared type at the first row
    // Per column: what row() fetched, and the buffers read() reuses for the columns it cannot read
    // straight into their destinations.
    mutable std::vector<fetched_value> row_;
    std::optional<store_error> failure_;
};

}  // namespace tally::store
