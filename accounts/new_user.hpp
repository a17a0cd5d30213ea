#pragma once
// How a new user is added, wherever that happens (tally-admin add-user, the page's people): with a uid
// that no user has ever had. users counts its uids with AUTOINCREMENT (schema version 4), so a removed
// user's uid stays retired; the statement also steps past every uid the history names, since the
// open service records completions for uids that no user has yet, and a user who got such a uid
// would inherit them.

#include <string_view>

namespace tally::accounts {

// Binds name, password (as it is to be stored) and role; the new uid is the row id it inserts.
// Requires: the users table of schema version 4 (its counter in sqlite_sequence).
inline constexpr std::string_view insert_user_sql =
    "INSERT INTO users (uid, name, password, role) VALUES ((SELECT max("
    "coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'users'), 0), "
    "coalesce((SELECT max(uid) FROM users), 0), "
    "coalesce((SELECT max(uid) FROM history), 0)) + 1), ?, ?, ?)";

}  // namespace tally::accounts
