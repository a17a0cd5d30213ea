#pragma once
// The household's schedules: how often each task should be done, kept in the table schedules (a row
// per task that has one: days, or NULL for never due; a task without a row has its rhythm learned
// from its history) and published for the page as scripts/schedule.json beside the names file:
//   {"schedule": [{"tid": 1, "days": 7}, {"tid": 4, "days": null}]}
// in tid order.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "tools/admin/admin_error.hpp"
#include "tools/admin/due.hpp"
#include "tools/admin/ledger.hpp"

namespace tally::admin {

// tid -> the schedule set for it; tasks without one are not in the map. A file made before schedules
// were kept (version 1) fails with what to run.
base::expected<std::map<std::int64_t, schedule>, admin_error> read_schedules(ledger& db);

// The text of scripts/schedule.json.
std::string schedule_json(const std::map<std::int64_t, schedule>& schedules);

// EVERY as set-schedule takes it: "3" or "3d" (days), "2w" (weeks), "none" (never due), "learn" (no
// schedule: learned from the history again).
struct every_text {
    bool learn = false;
    schedule set;
};
base::expected<every_text, admin_error> parse_every(const std::string& text);

// Writes scripts/schedule.json for `db` (beside its people.json), replacing it whole; gives its path.
base::expected<std::filesystem::path, admin_error> publish_schedule(ledger& db);

}  // namespace tally::admin
