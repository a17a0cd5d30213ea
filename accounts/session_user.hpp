#pragma once
// Who a request comes from, once the session gate let it in: the user of its live session, with the
// name and role that the users table gives now. The one type of a logged-in user, from the session
// store up to the handlers.

#include <cstdint>
#include <string>
#include <string_view>

namespace tally::accounts {

// The role whose sessions may add tasks, and record any completion for anyone.
inline constexpr std::string_view admin_role = "admin";

struct session_user {
    std::int64_t uid = 0;
    std::string name;
    std::string role;

    bool is_admin() const { return role == admin_role; }
    bool operator==(const session_user&) const = default;
};

}  // namespace tally::accounts
