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
    // One version for what this round of work adds; a table that joins it goes at the end of its SQL.
    //
    // users moves to AUTOINCREMENT, so that a removed user's uid is never handed out again: the
    // history keeps their completions under it, and a new user would inherit them. The columns stay
    // as the service reads them, by position. The counter starts past every uid that the history or
    // the sessions name already, since a user removed before this step has left no row to count.
    //
    // reminders_sent: what tally-admin remind delivered each day, so that a second run on the same
    // day sends only what is new; a target is the hash of its kind and address, never the address
    // (a chat service's URL is its key).
    //
    // idempotency_keys: the service's replies to completions sent with an Idempotency-Key
    // (TALLY_SESSIONS=on), kept a week at least under the sender's uid and the key, so that the same
    // key again gets the same reply and stores nothing; times are Unix seconds.
    {4, "uids that are never reused, the record of reminders sent, the replies kept by idempotency key", R"sql(
CREATE TABLE users_numbered (
    uid      INTEGER PRIMARY KEY AUTOINCREMENT,
    name     TEXT NOT NULL,
    password TEXT NOT NULL,
    role     TEXT NOT NULL
);
INSERT INTO users_numbered (uid, name, password, role) SELECT uid, name, password, role FROM users ORDER BY uid;
DROP TABLE users;
ALTER TABLE users_numbered RENAME TO users;
DELETE FROM sqlite_sequence WHERE name = 'users';
INSERT INTO sqlite_sequence (name, seq) SELECT 'users', max(
    (SELECT coalesce(max(uid), 0) FROM users),
    (SELECT coalesce(max(uid), 0) FROM history),
    (SELECT coalesce(max(uid), 0) FROM sessions));

CREATE TABLE reminders_sent (
    day    TEXT NOT NULL,
    target TEXT NOT NULL,
    uid    INTEGER NOT NULL,
    tid    INTEGER NOT NULL,
    PRIMARY KEY (day, target, uid, tid)
) WITHOUT ROWID;

CREATE TABLE idempotency_keys (
    uid     INTEGER NOT NULL,
    key     TEXT NOT NULL,
    created INTEGER NOT NULL,
    status  INTEGER NOT NULL,
    reply   TEXT NOT NULL,
    PRIMARY KEY (uid, key)
) WITHOUT ROWID;

CREATE INDEX idempotency_keys_by_age ON idempotency_keys (created);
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
