#pragma once
// The bytes that connections hold for request heads, counted for a whole server against one bound
// (client_limits::head_bytes). Each connection's input buffer takes its allocation from the budget
// and gives it back when it shrinks or ends; while a head is read, growth past the bound is refused.
// Thread-safe: connections on any thread take and give at once.

#include <atomic>
#include <cstddef>

namespace tally::http {

class head_budget {
public:
    explicit head_budget(std::size_t bound) : bound_(bound) {}
    head_budget(const head_budget&) = delete;
    head_budget& operator=(const head_budget&) = delete;

    // Takes `n` bytes when the total stays within the bound (true), else takes nothing (false).
    bool try_take(std::size_t n) {
        std::size_t now = used_.load(std::memory_order_relaxed);
        do {
            if (n > bound_ || now > bound_ - n) return false;
        } while (!used_.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
        return true;
    }
    // Takes `n` bytes whatever the bound: for buffers that must grow to finish what a handler reads.
    void take(std::size_t n) { used_.fetch_add(n, std::memory_order_relaxed); }
    void give(std::size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

    std::size_t used() const { return used_.load(std::memory_order_relaxed); }
    std::size_t bound() const { return bound_; }

private:
    const std::size_t bound_;
    std::atomic<std::size_t> used_{0};
};

}  // namespace tally::http
