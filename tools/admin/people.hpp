#pragma once
// scripts/people.json (accounts/people_file.hpp: the names of the users and of the former users whose
// completions the history keeps, and which users are admins), as tally-admin publishes it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "accounts/people_file.hpp"
#include "tools/admin/admin_error.hpp"
#include "tools/admin/ledger.hpp"

namespace tally::admin {

using person = accounts::user_name;

// A row of users as the file names it, read by position as the service reads users: the uid first, the
// name second, the role fourth.
person person_from(const row_view& row);

// The names file's text (accounts/people_file.hpp): the people and the former users, in uid order.
using accounts::people_json;


// Where the names of the database at `db_file` are published: scripts/people.json in the directory
// that holds its database/ directory (for X/database/data.db, X/scripts/people.json). Nothing when
// the file is not in a directory named database, as no service reads such a file.
std::optional<std::filesystem::path> people_file_for(const std::filesystem::path& db_file);

// The users and the former users (of a file that keeps them) whose names the people file holds.
base::expected<std::vector<person>, admin_error> published_people(ledger& db);

// Writes the names of `db`'s users to their people file, replacing it whole (scripts/ is made when
// missing); gives the file's path.
base::expected<std::filesystem::path, admin_error> publish_people(ledger& db);

// After a change to the users that has been made and reported: publishes their names, when a service
// shows this file's names. Its failure says that the change to the database stands.
done publish_after_change(ledger& db);

}  // namespace tally::admin
