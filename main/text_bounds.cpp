/*
 * Holds a record's texts to their bounds and answers 400 itself on a breach, so a caller given
 * false must not reply again.
 */
#include "main/text_bounds.hpp"

#include "shell/refusal.hpp"

namespace tally {

bool within_bounds(shell::context& c, const task& t) {
    if (!accounts::task_name_too_long(t.Name)) return true;
    shell::refuse(c, 400, "name-too-long", "A task's name may be at most 200 characters long.");
    return false;
}

bool within_bounds(shell::context& c, const historyData& h) {
    // Exactly 64 bytes still pass.
    if (h.Time.size() <= longest_time) return true;
    shell::refuse(c, 400, "time-too-long", "A completion's time may be at most 64 bytes long.");
    return false;
}

}  // namespace tally
