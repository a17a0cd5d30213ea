#include "store/pool.hpp"

#include <algorithm>

namespace tally::store::detail {

lease::lease(std::shared_ptr<pool> owner, std::shared_ptr<connection> conn)
    : owner_(std::move(owner)), conn_(std::move(conn)) {}

lease& lease::operator=(lease&& other) noexcept {
    if (this != &other) {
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

pool::pool(std::string data_source) : data_source_(std::move(data_source)) {}

pool::~pool() {
    for (auto& conn : idle_) close_connection(*conn);
}

result<lease> pool::borrow() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            // the most recently returned one, so that a steady trickle is served by one connection
            std::shared_ptr<connection> conn = std::move(idle_.back());
            idle_.pop_back();
            conn->where = connection::state::lent;
            return lease(shared_from_this(), std::move(conn));
        }
        ++open_;
    }
    auto conn = set_up_connection(data_source_, next_id_.fetch_add(1, std::memory_order_relaxed));
    if (!conn) {
        std::lock_guard lock(mutex_);
        --open_;
        return std::unexpected(std::move(conn.error()));
    }
    return lease(shared_from_this(), std::move(*conn));
}

void pool::give_back(std::shared_ptr<connection> conn) {
    for (;;) {
        std::vector<sqlite3_stmt*> pending;
        {
            std::lock_guard lock(mutex_);
            if (conn->finalize_pending.empty()) {
                if (idle_.size() < max_idle) {
                    conn->where = connection::state::idle;
                    idle_.push_back(std::move(conn));
                    return;
                }
                conn->where = connection::state::closed;
                --open_;
                break;
            }
            pending.swap(conn->finalize_pending);
        }
        for (sqlite3_stmt* statement : pending) finalize_form(*conn, statement);
    }
    close_connection(*conn);
}

void pool::finalize_when_free(const std::shared_ptr<connection>& conn, sqlite3_stmt* statement) {
    {
        std::lock_guard lock(mutex_);
        switch (conn->where) {
            case connection::state::closed:
                return;
            case connection::state::lent:
                conn->finalize_pending.push_back(statement);
                return;
            case connection::state::idle:
                // borrow this very connection for the finalizing
                idle_.erase(std::find(idle_.begin(), idle_.end(), conn));
                conn->where = connection::state::lent;
                break;
        }
    }
    finalize_form(*conn, statement);
    give_back(conn);
}

std::size_t pool::open_connections() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::size_t pool::idle_connections() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

}  // namespace tally::store::detail
