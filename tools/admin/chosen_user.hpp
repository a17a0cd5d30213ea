#pragma once
// The one user that a command names: by `--uid UID`, or by a name that exactly one user has.

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/admin/command_line.hpp"
#include "tools/admin/ledger.hpp"

namespace tally::admin {

struct chosen_user {
    std::int64_t uid = 0;
    std::string name;
};

// The user that `--uid UID` picks, else the one named `name`; a name that no user or several users
// have picks none, and the failure says what to do.
base::expected<chosen_user, admin_error> choose_user(ledger& db, const invocation& call, std::string_view name);

}  // namespace tally::admin
