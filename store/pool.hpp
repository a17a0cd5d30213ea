#pragma once
// The store handle's pool of SQLite connections on one database file. Internal to the store.
//
// Thread-safe: any thread may borrow. borrow() lends an idle connection, or sets up a new one when
// none is idle; it never waits for another caller, and there is no limit on open connections. A
// returned connection stays idle while fewer than `max_idle` are (as many as there were operations at
// once, up to that bound), so that each keeps its prepared forms for the routes it serves.
//
// A connection is lent to one thread at a time, and everything that thread did with it happens
// before the next borrower's use (the lock below orders them): connections are opened without
// SQLite's own mutex and rely on this.
//
// The lock is held only while a connection is taken or returned: never while SQL runs, while a
// connection is set up, checked or closed.
//
// A connection returned while warm_idle others are idle gives back a large page cache first.
//
// Not kept: a connection that opened the file read-only or answered SQLITE_READONLY (so writes work
// again as soon as the file may be written), and one whose file has moved (a restore by `mv new.db
// data.db` leaves it on the old, unlinked file). The file is checked when a connection is lent and,
// after a failure, when it is returned; a lend that finds a moved file checks every idle connection.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "store/connection.hpp"
#include "store/store_error.hpp"

namespace tally::store::detail {

class pool;

// A connection lent to one operation; returned to its pool when the lease ends (RAII).
class lease {
public:
    lease() = default;
    lease(std::shared_ptr<pool> owner, std::shared_ptr<connection> conn);
    lease(lease&& other) noexcept = default;
    lease& operator=(lease&& other) noexcept;
    lease(const lease&) = delete;
    lease& operator=(const lease&) = delete;
    ~lease() { give_back(); }

    connection& conn() const { return *conn_; }
    sqlite3* handle() const { return conn_->handle(); }

    // Returns the connection now; a second call does nothing.
    void give_back();

    // Ends the lease without returning the connection: whoever takes the parts returns it.
    std::pair<std::shared_ptr<pool>, std::shared_ptr<connection>> detach() && {
        return {std::move(owner_), std::move(conn_)};
    }

private:
    std::shared_ptr<pool> owner_;
    std::shared_ptr<connection> conn_;
};

class pool : public std::enable_shared_from_this<pool> {
public:
    // Idle connections that keep a large page cache; a connection returned when more are idle gives
    // back a cache above large_cache bytes.
    static constexpr std::size_t warm_idle = 4;
    static constexpr int large_cache = 512 * 1024;

    pool(std::string data_source, std::size_t max_idle);
    ~pool();  // closes the idle connections; none is lent, since every lease holds its pool
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;

    // An idle connection still on the file at the data source's path, or a new one. On failure
    // nothing is kept open: the next call tries a fresh set-up.
    result<lease> borrow();

    // Takes a connection back: it goes idle, or is closed when it is not worth keeping or `max_idle`
    // are idle already. Requires: the caller borrowed it and no longer uses it (no open walk).
    void give_back(std::shared_ptr<connection> conn);

    std::size_t open_connections() const;
    std::size_t idle_connections() const;
    std::size_t kept_forms() const;  // over the idle connections

private:
    // Closes the idle connections whose file has moved; keeps the others.
    void drop_moved_idle();

    const std::string data_source_;
    const std::size_t max_idle_;

    mutable std::mutex mutex_;  // guards what follows
    std::vector<std::shared_ptr<connection>> idle_;
    std::size_t open_ = 0;
};

}  // namespace tally::store::detail
