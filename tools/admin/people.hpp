#pragma once
// scripts/people.json: the uid and the name of every user, for the front end to show names where
// the service's answers carry uids. Its form is fixed, since the page reads it:
//   {"people": [{"uid": 1, "name": "alice", "role": "admin"}, {"uid": 2, "name": "bob"}, ...]}
// UTF-8, uids as integers, in uid order; never a password. Only an admin's entry names its role, so
// that a member's page can say whom to ask for a task; other roles are nobody's business there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/admin/admin_error.hpp"
#include "tools/admin/ledger.hpp"

namespace tally::admin {

struct person {
    std::int64_t uid = 0;
    std::string name;
    bool admin = false;
};

// A row of users as the file names it, read by position as the service reads users: the uid first, the
// name second, the role fourth.
person person_from(const row_view& row);

// The file's whole text. Names are JSON strings as the service writes them (json::write_string), so
// the file is valid UTF-8 JSON whatever a hand-made row holds.
std::string people_json(const std::vector<person>& people);

// Where the names of the database at `db_file` are published: scripts/people.json in the directory
// that holds its database/ directory (for X/database/data.db, X/scripts/people.json). Nothing when
// the file is not in a directory named database, as no service reads such a file.
std::optional<std::filesystem::path> people_file_for(const std::filesystem::path& db_file);

// Writes the names of `db`'s users to their people file, replacing it whole (scripts/ is made when
// missing); gives the file's path.
base::expected<std::filesystem::path, admin_error> publish_people(ledger& db);

// After a change to the users that has been made and reported: publishes their names, when a service
// shows this file's names. Its failure says that the change to the database stands.
done publish_after_change(ledger& db);

}  // namespace tally::admin
