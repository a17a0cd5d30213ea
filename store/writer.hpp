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
// The writer keeps the connection it writes on (taken from the pool the first time, and again when
// one is not worth keeping: its file moved, it answered read-only), and reads SQLite's data_version on
// it after each BEGIN and for every look(): since every write of the store goes through the writer,
// a value that moved means a commit by another process, which it notes in `changes` (as it notes each
// commit of its own). A new connection cannot tell what happened since the one before: that counts as
// a commit of another process too.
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
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error_log.hpp"
#include "store/arguments.hpp"
#include "store/data_changes.hpp"
#include "store/exec_result.hpp"
#include "store/pool.hpp"
#include "store/store_error.hpp"
#include "store/write_step.hpp"

struct sqlite3_stmt;

namespace tally::store::detail {

class connection;

class writer {
public:
    // Writes in one transaction at most; the rest wait for the next one.
    static constexpr std::size_t max_batch = 256;

    // Requires: `changes`, when given, outlives the writer.
    explicit writer(std::shared_ptr<pool> connections, data_changes* changes = nullptr)
        : pool_(std::move(connections)), changes_(changes) {}
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;
    ~writer();  // gives its connection back to the pool

    // Runs `steps` in order, as one write, in the next batch. Thread-safe; blocks until the batch's
    // commit returned. Requires: at least one step.
    result<write_outcome> write(std::span<const write_step> steps);

    // Reads data_version in the next batch (without a transaction, when the batch writes nothing), so
    // that a commit of another process made before the call is noted when it returns.
    void look();

    std::size_t waiting() const;    // writes queued for a batch that has not started
    std::uint64_t batches() const;  // batches run so far
    // Its connection while no batch runs (0 or 1), and the forms it keeps: idle, as the pool's are.
    std::size_t idle_connections() const;
    std::size_t idle_forms() const;

private:
    struct pending;
    void run_batch(std::span<pending* const> batch);
    void run_writes(connection& conn, std::vector<pending*> todo);
    // The writer's connection, taken from the pool when it has none that is still on its file.
    result<connection*> own_connection();
    void give_back_own();
    // Reads data_version on `conn`, noting a commit of another connection when it moved.
    void look_at_version(connection& conn);
    // Runs the steps of `p` in its savepoint, which the caller has opened.
    static result<write_outcome> run_steps(connection& conn, const pending& p, std::span<sqlite3_stmt* const> forms);

    // write() but the report of its failure
    result<write_outcome> join_batch(std::span<const write_step> steps);
    void report_failure(std::span<const write_step> steps, const store_error& error);

    std::shared_ptr<pool> pool_;
    data_changes* const changes_;
    base::log_throttle failure_lines_;

    // the leader's alone: a batch hands them to the next leader under mutex_
    std::optional<lease> own_;
    std::optional<std::int64_t> seen_version_;  // own_'s data_version when last read
    bool had_own_ = false;                      // own_ has been set before

    mutable std::mutex mutex_;  // guards what follows and the state of every queued write
    std::vector<pending*> queue_;
    bool leading_ = false;  // a leader runs a batch, or the lead is being handed over
    std::uint64_t batches_ = 0;
    std::size_t parked_ = 0;        // own_ while no batch runs: 0 or 1
    std::size_t parked_forms_ = 0;  // its kept forms then
};

}  // namespace tally::store::detail
