/*
 * Walks a query's rows by stepping a statement on a connection taken out of its lease. next()
 * steps, and the columns of that row are then fetched by read() or row() while the statement still
 * stands on it. The end of the rows, a failure and the destructor all go through release(), which
 * resets the statement and gives the connection back once. released_ guards this: while it is
 * false, pool_, connection_ and statement_ are in use.
 */
#include "store/result_set.hpp"

#include <sqlite3.h>

#include "base/quote.hpp"
#include "store/connection.hpp"
#include "store/pool.hpp"
#include "store/read_column.hpp"

namespace tally::store {

result_set::result_set(detail::lease lent, sqlite3_stmt* statement) : statement_(statement), released_(false) {
    // the connection goes back when the result set is released, not when this lease ends
    std::tie(pool_, connection_) = std::move(lent).detach();
}

// The source is left released and off a row, so its destructor does not give back a connection it
// no longer holds.
result_set::result_set(result_set&& other) noexcept
    : pool_(std::move(other.pool_)),
      connection_(std::move(other.connection_)),
      statement_(std::exchange(other.statement_, nullptr)),
      released_(std::exchange(other.released_, true)),
      on_row_(std::exchange(other.on_row_, false)),
      columns_taken_(other.columns_taken_),
      families_(std::move(other.families_)),
      row_(std::move(other.row_)),
      failure_(std::move(other.failure_)) {
    // A moved-from optional still holds a value, so the source's failure() would go on reporting
    // an error.
    other.failure_.reset();
}

result_set& result_set::operator=(result_set&& other) noexcept {
    if (this != &other) {
        // Gives back the connection of the walk being replaced before the members are overwritten.
        release();
        pool_ = std::move(other.pool_);
        connection_ = std::move(other.connection_);
        statement_ = std::exchange(other.statement_, nullptr);
        released_ = std::exchange(other.released_, true);
        on_row_ = std::exchange(other.on_row_, false);
        columns_taken_ = other.columns_taken_;
        families_ = std::move(other.families_);
        row_ = std::move(other.row_);
        failure_ = std::move(other.failure_);
        other.failure_.reset();
    }
    return *this;
}

void result_set::take_columns() {
    const int count = sqlite3_column_count(statement_);
    families_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* declared = sqlite3_column_decltype(statement_, i);
        // SQLite has no declared type for an expression such as count(*) and answers null.
        families_[static_cast<std::size_t>(i)] = family_of(declared ? declared : "");
    }
    row_.resize(families_.size());
    columns_taken_ = true;
}

bool result_set::next() {
    if (released_) return false;
    connection_->mark_use();
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) {
        // the columns are fetched when the row is read, each straight into its destination where it can be
        if (!columns_taken_) take_columns();
        on_row_ = true;
        return true;
    }
    on_row_ = false;
    if (rc != SQLITE_DONE) {
        // Taken before release(), which moves connection_ away.
        failure_ = connection_->failure(rc);
        sqlite3_reset(statement_);
    }
    release();
    return false;
}

result<void> result_set::read(std::span<const destination> dests) const {
    if (!on_row_) return base::unexpected(own_error("sql: the result set is not on a row"));
    if (dests.size() != row_.size())
        return base::unexpected(own_error("sql: expected " + std::to_string(row_.size()) +
                                         " destination arguments in Scan, not " + std::to_string(dests.size())));
    for (std::size_t i = 0; i < row_.size(); ++i) {
        if (auto converted = read_column(statement_, static_cast<int>(i), families_[i], dests[i], row_[i]); !converted) {
            const char* name = sqlite3_column_name(statement_, static_cast<int>(i));
            return base::unexpected(own_error("sql: Scan error on column index " + std::to_string(i) + ", name " +
                                             base::quoted(name ? name : "") + ": " + converted.error().text));
        }
    }
    return {};
}

const std::vector<fetched_value>& result_set::row() const {
    if (on_row_) {
        // Fetches anew at each call, since next() leaves the values of an earlier row in row_.
        for (std::size_t i = 0; i < row_.size(); ++i) fetch_column(statement_, static_cast<int>(i), families_[i], row_[i]);
    }
    return row_;
}

void result_set::release() {
    if (released_) return;
    released_ = true;
    on_row_ = false;
    // Reset while the connection is still held: after give_back() another thread may be using it.
    sqlite3_reset(statement_);
    statement_ = nullptr;
    row_.clear();
    families_.clear();
    // The local owner keeps the pool alive through the call, even when this was the last reference
    // to it.
    std::shared_ptr<detail::pool> owner = std::move(pool_);
    owner->give_back(std::move(connection_));
}

}  // namespace tally::store
