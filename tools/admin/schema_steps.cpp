// Every version of a Tally database, oldest first. A new version is one entry at the end: its number,
// what it adds, and the SQL that makes it from the version before. `tally-admin upgrade` runs the
// steps a file lacks in one transaction; `init` runs them all on a file without tables. The service
// reads every listed table by position, so a step adds tables and never reorders a listed one.
// database/schema.sql makes the same schema in one go, for whoever builds a file by hand: the admin
// tests compare the two.

#include "tools/admin/schema.hpp"

namespace tally::admin {
namespace {

constexpr schema_step steps[] = {
    {1, "the three tables", R"sql(
CREATE TABLE users (
    uid      INTEGER PRIMARY KEY,
    name     TEXT NOT NULL,
    password TEXT NOT NULL,
    role     TEXT NOT NULL
);

CREATE TABLE activities (
    tid    INTEGER PRIMARY KEY,
    name   TEXT NOT NULL,
    points INTEGER NOT NULL
);

CREATE TABLE history (
    uid          INTEGER NOT NULL,
    taskid       INTEGER NOT NULL,
    time         TEXT NOT NULL,
    pointsGained INTEGER NOT NULL
);
)sql"},
    // the household's rhythms for the page's Today and for the reminders; the service never reads it
    {2, "the table schedules", R"sql(
CREATE TABLE schedules (
    tid  INTEGER PRIMARY KEY,
    days INTEGER CHECK (days IS NULL OR days >= 1)
);
)sql"},
    // the service's sessions (TALLY_SESSIONS=on): the id is the hash of the cookie's token, never the
    // token, so a copy of the file lets nobody in; times are Unix seconds
    {3, "the sessions table", R"sql(
CREATE TABLE sessions (
    id      TEXT PRIMARY KEY,
    uid     INTEGER NOT NULL,
    created INTEGER NOT NULL,
    expires INTEGER NOT NULL
) WITHOUT ROWID;

CREATE INDEX sessions_by_user ON sessions (uid);
)sql"},
};

constexpr bool numbered_without_gaps() {
    for (std::size_t i = 0; i < std::size(steps); ++i)
        if (steps[i].version != static_cast<int>(i) + 1) return false;
    return true;
}
static_assert(numbered_without_gaps(), "the steps are numbered 1, 2, ... in order");

}  // namespace

std::span<const schema_step> schema_steps() { return steps; }

}  // namespace tally::admin
