#pragma once
// A budget of bytes shared by concurrent holders, handed out in the order asked. Written here
// because std::counting_semaphore counts single units and serves waiters in no order: taking many
// units one by one lets two takers each hold half, and a large taker can starve behind small ones.
// Thread-safe: any thread may take; a lease may end on any thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tally::accounts {

class memory_budget {
public:
    // Bytes held from take() until the lease ends (RAII).
    class lease {
    public:
        lease(lease&& other) noexcept : owner_(other.owner_), bytes_(other.bytes_) { other.owner_ = nullptr; }
        lease& operator=(lease&&) = delete;
        lease(const lease&) = delete;
        lease& operator=(const lease&) = delete;
        ~lease();

        std::size_t bytes() const { return bytes_; }

    private:
        friend class memory_budget;
        lease(memory_budget* owner, std::size_t bytes) : owner_(owner), bytes_(bytes) {}
        memory_budget* owner_;
        std::size_t bytes_;
    };

    // Requires: total > 0.
    explicit memory_budget(std::size_t total) : total_(total) {}
    memory_budget(const memory_budget&) = delete;
    memory_budget& operator=(const memory_budget&) = delete;
    // Requires: no lease is held.
    ~memory_budget() = default;

    // Waits until every earlier taker has its bytes and `bytes` fit beside what is held, then holds
    // them. More than the whole budget is cut to the whole budget: such a taker runs alone.
    [[nodiscard]] lease take(std::size_t bytes);

    std::size_t total() const { return total_; }
    std::size_t held() const;     // bytes held by leases now
    std::size_t waiting() const;  // takers waiting now

private:
    void give_back(std::size_t bytes);

    const std::size_t total_;
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::size_t held_ = 0;
    std::uint64_t next_ticket_ = 0;  // the ticket the next taker draws
    std::uint64_t serving_ = 0;      // the ticket whose turn it is
};

}  // namespace tally::accounts
