#pragma once
// `tally-admin check`: what in a database file would make the service fail, or work other than its
// users expect, each finding with what to do about it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/admin/ledger.hpp"

namespace tally::admin {

struct finding {
    enum class weight { error, warning };  // error: the service fails on this file
    weight how = weight::error;
    std::string text;
};

// In this order: SQLite's integrity check; the three tables with their columns in the number, order,
// names and declared types the service reads them by; the values that the service cannot read;
// duplicate user names; passwords stored as typed; history rows whose uid or tid no user or task has.
std::vector<finding> check_ledger(ledger& db);

// How many columns the service reads `table` by, by position (the store's table of them).
// Requires: the service reads `table`.
int columns_read(std::string_view table);

// The failure of a command that reads `table` by position and found `columns`; nothing when those are
// as many as the service reads.
std::optional<std::string> shape_problem(const std::filesystem::path& db, std::string_view table, int columns);

}  // namespace tally::admin
