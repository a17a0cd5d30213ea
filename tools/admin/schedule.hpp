#pragma once
// The household's schedules (accounts/schedule.hpp: the table schedules, its text forms and the file
// scripts/schedule.json that the page reads), as tally-admin reads and publishes them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "accounts/schedule.hpp"
#include "tools/admin/admin_error.hpp"
#include "tools/admin/due.hpp"
#include "tools/admin/ledger.hpp"

namespace tally::admin {

// tid -> the schedule set for it; tasks without one are not in the map. A file made before schedules
// (version 1) or their weekdays (version 4) were kept fails with what to run.
base::expected<std::map<std::int64_t, schedule>, admin_error> read_schedules(ledger& db);

using accounts::schedule_json;

// EVERY as set-schedule takes it (accounts::parse_rhythm), or a bad value that says why.
base::expected<schedule, admin_error> parse_every(const std::string& text);

// Writes scripts/schedule.json for `db` (beside its people.json), replacing it whole; gives its path.
base::expected<std::filesystem::path, admin_error> publish_schedule(ledger& db);

}  // namespace tally::admin
