#pragma once
// The store's one writer: writes from many threads go into the database through group commit.
// Internal to the store; reached through db_handle::write.
//
// The writes that arrive while a batch is being committed wait in a queue; the first of them then
// leads: it borrows a connection and runs everything queued as one transaction (BEGIN IMMEDIATE, one
// savepoint per write, COMMIT), answers every write of the batch, and hands the lead to the first
// write queued meanwhile. No thread of its own: a leader is a caller, and one writer alone runs its
// write at once. So writes of this process never meet each other's locks; another process (the
// sqlite3 shell, tally-admin) still meets SQLite's locking, and the batch waits for it up to the
// connection's busy timeout (5,000 ms) as a single statement would.
//
// A write is one statement, or several run in order as one (write_step): all of them are stored or
// none. A check step is a query run in the write's savepoint, after the steps before it and the
// writes of the batch before it: when its first row's first column is not NULL, the write is refused
// with that text, its savepoint is rolled back and the others go on. So a check and the statements it
// guards are one atomic step: no other write of this process or of another comes between them.
//
// Every write answers only after the commit of its batch returned:
//   - a write whose text does not prepare, or whose statement fails, answers its own error alone:
//     its savepoint is rolled back (so nothing that it, or a trigger, did stays) and the others go on;
//   - a write refused by its check answers its refusal (nothing of it is stored);
//   - a failure that ends the whole transaction (a trigger's RAISE(ROLLBACK), an ON CONFLICT ROLLBACK
//     constraint, an I/O error: SQLite is back in autocommit mode) answers that write its error, and
//     the batch's other writes run again in a fresh transaction, so that none is answered as stored
//     unless it is;
//   - a failed BEGIN or COMMIT (a lock held past the busy timeout, a read-only file, a deferred
//     constraint) answers every write of the batch with that error, and none of them is stored;
//   - a batch in which no write was stored is rolled back, not committed, so that it leaves the file
//     byte for byte as it was (an empty file stays empty).
// A write thus may wait for the batch ahead of its own, then up to the busy timeout for its own.
//
// A write that fails leaves a line on standard error naming its error and its statements (not its
// checks, never the values), at most one a second, which counts the failures held back since the
// line before:
//   "2026/12/21 10:21:30 store: write failed: database or disk is full, in INSERT INTO history ..."
// so that an operator can tell a full disk from a locked file or a missing table. A write that its
// check refuses has not failed: it leaves no line.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "base/error_log.hpp"
#include "store/arguments.hpp"
#include "store/exec_result.hpp"
#include "store/store_error.hpp"
#include "store/write_step.hpp"

struct sqlite3_stmt;

namespace tally::store::detail {

class connection;
class pool;

class writer {
public:
    // Writes in one transaction at most; the rest wait for the next one.
    static constexpr std::size_t max_batch = 256;

    explicit writer(std::shared_ptr<pool> connections) : pool_(std::move(connections)) {}
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;

    // Runs `steps` in order, as one write, in the next batch. Thread-safe; blocks until the batch's
    // commit returned. Requires: at least one step.
    result<write_outcome> write(std::span<const write_step> steps);

    std::size_t waiting() const;    // writes queued for a batch that has not started
    std::uint64_t batches() const;  // batches run so far

private:
    struct pending;
    void run_batch(std::span<pending* const> batch);
    // Runs the steps of `p` in its savepoint, which the caller has opened.
    static result<write_outcome> run_steps(connection& conn, const pending& p, std::span<sqlite3_stmt* const> forms);

    // write() but the report of its failure
    result<write_outcome> join_batch(std::span<const write_step> steps);
    void report_failure(std::span<const write_step> steps, const store_error& error);

    std::shared_ptr<pool> pool_;
    base::log_throttle failure_lines_;
    mutable std::mutex mutex_;  // guards what follows and the state of every queued write
    std::vector<pending*> queue_;
    bool leading_ = false;  // a leader runs a batch, or the lead is being handed over
    std::uint64_t batches_ = 0;
};

}  // namespace tally::store::detail
