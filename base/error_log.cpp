/*
 * Puts the local time before each error line, and counts the repeats that a throttle holds back.
 */
#include "base/error_log.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "base/journal.hpp"
#include "base/local_time.hpp"

namespace tally::base {

void log_error(std::string_view text) {
    std::string line = local_date_time(std::chrono::system_clock::now());
    line += ' ';
    line += text;
    line += '\n';
    (void)write_log_entry(line, log_priority::warning);
}

std::uint64_t log_throttle::pass() {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (passed_any_ && now - last_ < std::chrono::seconds(1)) {
        // last_ stays put here, so a steady stream still gets through: calls at 0, 0.4, 0.8 and
        // 1.1 s give 1, 0, 0 and 3.
        ++held_back_;
        return 0;
    }
    passed_any_ = true;
    last_ = now;
    return std::exchange(held_back_, 0) + 1;
}

}  // namespace tally::base
