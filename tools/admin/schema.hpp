#pragma once
// The versions of a Tally database. A file records its version in SQLite's user_version; each
// version is one step (schema_steps.cpp) that makes it from the version before. tally-admin makes new
// files at the latest version and moves older ones forward; the service never reads the version.
//
// Version 1 is the three tables. Files that tally-admin made before versions were recorded hold the
// three tables and record none (user_version 0): they are at version 1 and only lack the record.

#include <span>
#include <string_view>

#include "tools/admin/admin_error.hpp"
#include "tools/admin/ledger.hpp"

namespace tally::admin {

struct schema_step {
    int version;
    std::string_view adds;  // what the version brings, for messages: "the three tables"
    std::string_view sql;   // makes this version from the one before (version 1 from a file without tables)
};

// Every step in order; they are numbered 1, 2, ... without gaps.
std::span<const schema_step> schema_steps();
// The last step's version: the one that init and demo make and upgrade moves files to.
int latest_version();

// What a file is at.
struct schema_form {
    int recorded = 0;  // its user_version
    int version = 0;   // the version it is at; 0 when it is none that this tool knows
};

// Reads the form of `db`: the version it records; for a file that records none, 1 when it holds the
// tables users, activities and history, else 0. A recorded version above latest_version() or below
// 0 is given as it stands, with version 0.
base::expected<schema_form, admin_error> form_of(ledger& db);

// Whether `form` is older than the latest version, so that `tally-admin upgrade` has work to do.
inline bool needs_upgrade(const schema_form& form) { return form.version > 0 && form.recorded < latest_version(); }

// Runs the steps after version `from` (0: a file without tables) up to the latest, and records the
// latest version. Requires: the caller holds a write transaction on `db`, which undoes everything
// when a step fails.
done move_forward(ledger& db, int from);

}  // namespace tally::admin
