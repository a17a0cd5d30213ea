#pragma once
// The store handle's pool of SQLite connections on one database file. Internal to the store.
// Thread-safe: any thread may borrow. borrow() sets up a new connection when none is idle; it never
// waits for another caller, and there is no limit on open connections. At most two stay idle.
// The lock is held only while a connection is taken or returned: never while SQL runs, while a
// connection is set up, or while one is closed.

#include <atomic>
#include <cstdint>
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

    const std::shared_ptr<connection>& shared_conn() const { return conn_; }
    sqlite3* handle() const { return conn_->handle; }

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
    static constexpr std::size_t max_idle = 2;

    explicit pool(std::string data_source);
    ~pool();  // closes the idle connections; none is lent, since every lease holds its pool
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;

    // An idle connection, or a new one. On failure nothing is kept open: the next call tries a
    // fresh set-up.
    result<lease> borrow();

    // Takes a connection back: its pending forms are finalized, then it goes idle, or is closed
    // when two are idle already. Requires: the caller borrowed it and no longer uses it.
    void give_back(std::shared_ptr<connection> conn);

    // Finalizes a released statement's form: at once when its connection is idle, when the
    // connection comes back when it is lent, not at all when it is closed (closing did it).
    void finalize_when_free(const std::shared_ptr<connection>& conn, sqlite3_stmt* statement);

    std::size_t open_connections() const;
    std::size_t idle_connections() const;

private:
    const std::string data_source_;
    std::atomic<std::uint64_t> next_id_{1};

    mutable std::mutex mutex_;  // guards what follows, and each connection's `where` and pending list
    std::vector<std::shared_ptr<connection>> idle_;
    std::size_t open_ = 0;
};

}  // namespace tally::store::detail
