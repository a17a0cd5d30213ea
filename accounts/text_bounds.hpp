#pragma once
// How long the texts of a ledger may be where the service and tally-admin both bound them: one rule,
// so that a task that tally-admin adds is one the page could have added too.

#include <cstddef>
#include <string_view>

#include "base/utf8.hpp"

namespace tally::accounts {

// A task's name: at most this many characters (code points, each ill-formed byte counting as one).
inline constexpr std::size_t longest_task_name = 200;

inline bool task_name_too_long(std::string_view name) { return base::utf8_length(name) > longest_task_name; }

}  // namespace tally::accounts
