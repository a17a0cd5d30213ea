#pragma once
// How long the texts of a stored record may be with sessions on: one name of 50 MB would make every
// later listing slow, for everyone. A record beyond its bound is refused with 400 and a reason.

#include <cstddef>

#include "accounts/text_bounds.hpp"
#include "main/records.hpp"
#include "shell/context.hpp"

namespace tally {

using accounts::longest_task_name;  // characters, the bound tally-admin keeps too
inline constexpr std::size_t longest_time = 64;        // bytes
// the household's own texts that the page's Manage view stores: a person's name (and a role), an
// admin's word with a rejected completion (characters), and a password typed for someone (bytes)
inline constexpr std::size_t longest_person_name = 200;
inline constexpr std::size_t longest_note = 200;
inline constexpr std::size_t longest_password = 1024;

// Each gives true when the record is within its bounds, else answers the refusal and gives false.
bool within_bounds(shell::context& c, const task& t);
bool within_bounds(shell::context& c, const historyData& h);

}  // namespace tally
