#include "store/pool.hpp"

#include <sqlite3.h>

#include "base/free_memory.hpp"

namespace tally::store::detail {

lease::lease(std::shared_ptr<pool> owner, std::shared_ptr<connection> conn)
    : owner_(std::move(owner)), conn_(std::move(conn)) {}

lease& lease::operator=(lease&& other) noexcept {
    if (this != &other) {
        // Returns the connection held so far; overwriting conn_ alone would drop it without
        // lowering open_.
        give_back();
        owner_ = std::move(other.owner_);
        conn_ = std::move(other.conn_);
    }
    return *this;
}

void lease::give_back() {
    if (!conn_) return;
    owner_->give_back(std::move(conn_));
    conn_.reset();
    owner_.reset();
}

pool::pool(std::string data_source, std::size_t max_idle)
    : data_source_(std::move(data_source)), max_idle_(max_idle) {}

pool::~pool() = default;

result<lease> pool::borrow() {
    for (;;) {
        std::shared_ptr<connection> conn;
        {
            std::lock_guard lock(mutex_);
            if (idle_.empty()) {
                // Counted before it exists, since set-up runs without the lock; a failed set-up
                // takes it off again.
                ++open_;
                break;
            }
            // the most recently returned one, so that a steady trickle is served by one connection
            conn = std::move(idle_.back());
            idle_.pop_back();
        }
        if (!conn->file_has_moved()) return lease(shared_from_this(), std::move(conn));
        conn.reset();  // closes it, outside the lock
        {
            // A block of its own: drop_moved_idle() locks mutex_ too, and std::mutex is not
            // recursive.
            std::lock_guard lock(mutex_);
            --open_;
        }
        // the file was replaced: every connection that was idle meanwhile is on the old one too
        drop_moved_idle();
    }
    auto conn = set_up_connection(data_source_);
    if (!conn) {
        std::lock_guard lock(mutex_);
        --open_;
        return base::unexpected(std::move(conn.error()));
    }
    return lease(shared_from_this(), std::move(*conn));
}

void pool::give_back(std::shared_ptr<connection> conn) {
    const bool keep = conn->worth_keeping();
    std::size_t idle = 0;
    {
        std::lock_guard lock(mutex_);
        idle = idle_.size();
    }
    // A connection that walked a large table keeps its pages cached, up to SQLite's 2 MiB: after a
    // burst of long listings every idle connection would hold that much for good. The first few idle
    // ones, which the next borrowers take, keep theirs; the others give them back, and the memory goes
    // back to the system.
    if (keep && idle >= warm_idle) {
        int used = 0;
        int highest = 0;
        if (sqlite3_db_status(conn->handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) == SQLITE_OK &&
            used > large_cache) {
            (void)sqlite3_db_release_memory(conn->handle());
            base::return_free_memory_soon();
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (keep && idle_.size() < max_idle_) {
            idle_.push_back(std::move(conn));
            return;
        }
        --open_;
    }
    conn.reset();  // closes it, outside the lock
}

void pool::drop_moved_idle() {
    std::vector<std::shared_ptr<connection>> checked;
    {
        std::lock_guard lock(mutex_);
        // Borrowers meanwhile find nothing idle and set up new connections, so idle_ may have
        // refilled by the second lock.
        checked.swap(idle_);
    }
    std::size_t dropped = 0;
    for (auto& conn : checked) {
        if (conn->file_has_moved()) {
            conn.reset();
            ++dropped;
        }
    }
    std::lock_guard lock(mutex_);
    open_ -= dropped;
    for (auto& conn : checked) {
        if (!conn) continue;
        // With max_idle_ 2, three checked, one of them moved and one other returned meanwhile: one
        // goes back, one is closed here, and open_ falls by two in all.
        if (idle_.size() < max_idle_) {
            idle_.push_back(std::move(conn));
        } else {
            --open_;  // closed below, when `checked` goes, outside the lock
        }
    }
}

std::size_t pool::open_connections() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::size_t pool::idle_connections() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

std::size_t pool::kept_forms() const {
    std::lock_guard lock(mutex_);
    std::size_t forms = 0;
    for (const auto& conn : idle_) forms += conn->kept_forms();
    return forms;
}

}  // namespace tally::store::detail
