/*
 * Hands out bytes by ticket: take() draws a number and sleeps until it is served and its bytes
 * fit, and the lease's destructor returns them and wakes the waiters.
 */
#include "accounts/memory_budget.hpp"

#include <algorithm>

namespace tally::accounts {

memory_budget::lease::~lease() {
    // A lease that was moved from has no owner and gives nothing back.
    if (owner_) owner_->give_back(bytes_);
}

memory_budget::lease memory_budget::take(std::size_t bytes) {
    bytes = std::min(bytes, total_);
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(lock, [&] { return serving_ == ticket && held_ + bytes <= total_; });
    held_ += bytes;
    ++serving_;
    lock.unlock();
    turn_.notify_all();  // the next ticket may fit as well
    return lease(this, bytes);
}

void memory_budget::give_back(std::size_t bytes) {
    {
        const std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    // Wakes all, since only the waiter whose ticket is served can go on.
    turn_.notify_all();
}

std::size_t memory_budget::held() const {
    const std::lock_guard lock(mutex_);
    return held_;
}

std::size_t memory_budget::waiting() const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(next_ticket_ - serving_);
}

}  // namespace tally::accounts
