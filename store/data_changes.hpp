#pragma once
// What has changed in the database file, in order, whoever changed it: the service's own writes,
// which say what they changed (note()), and the commits of every other writer of the file (tally-admin,
// the sqlite3 shell, a restore), which the store's writer finds by SQLite's data_version on its own
// connection (store/writer.hpp), whose value moves with every commit of any other connection and
// never with its own. The writer looks at it at the start of each batch it writes, and whenever
// look_now() asks (store/change_watcher.hpp does, four times a second).
//
// Two counts, for two kinds of reader:
//   - changes: a sequence number for each change to the ledger's tables that the service tells
//     apart (history, tasks, users, schedules), from 1; a commit of another process counts as one
//     change of all four, since its tables cannot be told apart. The last 1,024 are remembered with
//     their tables, so that a reader that saw change N learns what changed after it (since()).
//   - version: grows with every commit seen at all, the service's own (noted or not: a session
//     renewed, a login) and other processes', for what is kept until the data changes.
// Both only grow; both start at 0 with the process.
//
// Thread-safe: any thread may note, ask and wait at once. The lock is held only while the counts
// and the remembered tables change or are read.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace tally::store {

class data_changes {
public:
    // The ledger's tables, as a set of bits.
    enum table : unsigned { history = 1, tasks = 2, users = 4, schedules = 8 };
    static constexpr unsigned every_table = history | tasks | users | schedules;
    static constexpr std::size_t remembered = 1024;

    data_changes() = default;
    data_changes(const data_changes&) = delete;
    data_changes& operator=(const data_changes&) = delete;

    // A change of the service's own to `tables` (a set of the bits above), once its write has been
    // committed. Nothing when `tables` is empty.
    void note(unsigned tables);

    // For the writer: a commit by another connection was found (a change of every table), or one of
    // its own was committed.
    void note_other_commit();
    void note_own_commit();

    // The last change's sequence number; 0 before the first.
    std::uint64_t last() const;

    struct news {
        std::uint64_t last = 0;           // the last change's sequence number
        std::optional<unsigned> tables;   // changed after the one asked about, up to `last`
    };
    // What changed after change `sequence`, as one reading: the tables are 0 when `sequence` is the
    // last; nothing when it is ahead of the last or older than the changes remembered.
    news after(std::uint64_t sequence) const;
    // Every commit seen so far.
    std::uint64_t version() const;

    // Looks for commits of other processes now: once this returns, every commit made before the call
    // is counted (it waits for the writer's batch under way, and for a lock another process holds, up
    // to the busy timeout). Does nothing until the store's handle has set the way to look.
    void look_now();
    // For the store's handle: how to look.
    void set_look(std::function<void()> look) { look_ = std::move(look); }

    // Waits until a change after `sequence` is noted, `deadline` passes or wake() is called.
    void wait_past(std::uint64_t sequence, std::chrono::steady_clock::time_point deadline) const;
    // Ends every wait_past() under way (for a watcher that stops).
    void wake();

private:
    void note_locked(unsigned tables);

    std::function<void()> look_;  // set once, before any other thread uses the handle

    mutable std::mutex mutex_;  // guards what follows
    mutable std::condition_variable changed_;
    std::uint64_t last_ = 0;
    std::uint64_t version_ = 0;
    std::uint64_t wakes_ = 0;
    std::array<unsigned, remembered> tables_{};  // of change n, at n % remembered
};

}  // namespace tally::store
