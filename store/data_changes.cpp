/*
 * Keeps a sequence number per noted change in a ring of table sets, and a separate count of
 * commits. An own commit only raises that count; waiters stir when note(), note_other_commit() or
 * wake() notifies, after the lock is released.
 */
#include "store/data_changes.hpp"

namespace tally::store {

void data_changes::note_locked(unsigned tables) {
    ++last_;
    tables_[last_ % remembered] = tables;
}

void data_changes::note(unsigned tables) {
    tables &= every_table;
    if (tables == 0) return;
    {
        std::lock_guard lock(mutex_);
        note_locked(tables);
    }
    changed_.notify_all();
}

void data_changes::note_other_commit() {
    {
        std::lock_guard lock(mutex_);
        ++version_;
        note_locked(every_table);
    }
    changed_.notify_all();
}

void data_changes::note_own_commit() {
    std::lock_guard lock(mutex_);
    ++version_;
}

std::uint64_t data_changes::last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

data_changes::news data_changes::after(std::uint64_t sequence) const {
    std::lock_guard lock(mutex_);
    // With `last_` 1500, sequence 476 is still answerable: changes 477 to 1500 fill the 1,024
    // slots once. Sequence 475 is not, since change 1500 overwrote 476 in slot 476.
    if (sequence > last_ || last_ - sequence > remembered) return {last_, std::nullopt};
    unsigned tables = 0;
    for (std::uint64_t n = sequence + 1; n <= last_; ++n) tables |= tables_[n % remembered];
    return {last_, tables};
}

std::uint64_t data_changes::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

void data_changes::look_now() {
    if (look_) look_();
}

void data_changes::wait_past(std::uint64_t sequence, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    // Taken under the lock, so a wake() that came earlier does not end this wait.
    const std::uint64_t wakes = wakes_;
    changed_.wait_until(lock, deadline, [&] { return last_ > sequence || wakes_ != wakes; });
}

void data_changes::wake() {
    {
        std::lock_guard lock(mutex_);
        ++wakes_;
    }
    changed_.notify_all();
}

}  // namespace tally::store
