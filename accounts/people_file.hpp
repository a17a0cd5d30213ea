#pragma once
// scripts/people.json: the uid and the name of every user, and of every former user whose completions
// the history keeps (so that the page shows them under their name), for the page to show names where
// the service's answers carry uids. Written by tally-admin and, when the page's Manage view changes the
// people, by the service, the same text both ways. Its form is fixed, since the page reads it:
//   {"people": [{"uid": 1, "name": "alice", "role": "admin"}, {"uid": 2, "name": "bob"}, ...]}
// UTF-8, uids as integers, in uid order; never a password. Only an admin's entry names its role, so
// that a member's page can say whom to ask for a task; other roles are nobody's business there.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/people_rules.hpp"

namespace tally::accounts {

// The file's whole text for `people`, who are put in uid order; of a uid that is there twice (a
// user and a former user) the first stands. Names are JSON strings as the service writes them
// (json::write_string), so the file is valid UTF-8 JSON whatever a hand-made row holds.
std::string people_json(std::vector<user_name> people);

// Reads the former users that the file names beside the users (schema version 4): uid, name.
inline constexpr std::string_view read_former_users_sql = "SELECT uid, name FROM former_users ORDER BY uid";

// The names file and the schedules file, relative to the service's working directory, where the page
// reads them as /scripts/people.json and /scripts/schedule.json.
inline constexpr std::string_view people_file_path = "scripts/people.json";
inline constexpr std::string_view schedule_file_path = "scripts/schedule.json";

}  // namespace tally::accounts
