// Every version of a Tally database, oldest first. A new version is one entry at the end: its number,
// what it adds, and the SQL that makes it from the version before. `tally-admin upgrade` runs the
// steps a file lacks in one transaction; `init` runs them all on a file without tables. The service
// reads every listed table by position, so a step adds tables and never reorders a listed one.
// database/schema.sql makes the same schema in one go, for whoever builds a file by hand: the admin
// tests compare the two.

#include "tools/admin/schema.hpp"

#include "store/schema_version.hpp"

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
    // What the household sets from the page beyond a task's name and points, in tables of their own
    // (the service reads activities by position, so its columns stay as they are): task_settings,
    // whom a task belongs to (anyone, one person, a rotation among its people), whether a completion
    // needs an admin's approval, and when it was retired (it leaves every list; its history stays);
    // task_people, the people of a task in the rotation's order; approvals, the completions that wait
    // for an admin (with the time of the click), and those rejected, with a word to their person;
    // former_users, the names of removed users, whose completions the history keeps; and the
    // schedules' weekdays (a bit each, Monday the lowest), for a task due on some days of the week.
    //
    // devices: the browsers that logged in as each user (the digest of the device cookie's token,
    // never the token), so that guesses at a name from elsewhere never hold its user's own devices.
    // entry_authors: who recorded each entry of the history, keyed by its rowid, and when (Unix
    // seconds), so that a member takes back only what they recorded; entries from before have none.
    //
    // idempotency_keys: the service's replies to completions sent with an Idempotency-Key
    // (TALLY_SESSIONS=on), kept a week at least under the sender's uid and the key, so that the same
    // key again gets the same reply and stores nothing; times are Unix seconds.
    //
    // api_tokens: the tokens of scripts (TALLY_SESSIONS=on), kept as the hash of each, never the
    // token; id AUTOINCREMENT, so that a revoked token's number never names another. Times are Unix
    // seconds, expires NULL for a token that does not expire.
    //
    // reminder_totals: how many reminders tally-admin remind has delivered and failed to deliver in
    // all, which the service's /metrics reads (remind is a process of its own).
    {4, "uids that are never reused, the record of reminders sent, the tasks' settings, approvals and "
        "weekdays, the names of former users, devices, who recorded each entry, the replies kept by "
        "idempotency key, API tokens, the totals of reminders", R"sql(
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

CREATE TABLE task_settings (
    tid      INTEGER PRIMARY KEY,
    assign   TEXT NOT NULL DEFAULT 'anyone' CHECK (assign IN ('anyone', 'person', 'rotation')),
    approval INTEGER NOT NULL DEFAULT 0 CHECK (approval IN (0, 1)),
    retired  INTEGER
);

CREATE TABLE task_people (
    tid   INTEGER NOT NULL,
    place INTEGER NOT NULL,
    uid   INTEGER NOT NULL,
    PRIMARY KEY (tid, place),
    UNIQUE (tid, uid)
) WITHOUT ROWID;

CREATE INDEX task_people_by_user ON task_people (uid);

CREATE TABLE approvals (
    id           INTEGER PRIMARY KEY AUTOINCREMENT,
    uid          INTEGER NOT NULL,
    taskid       INTEGER NOT NULL,
    time         TEXT NOT NULL,
    pointsGained INTEGER NOT NULL,
    asked        INTEGER NOT NULL,
    rejected     INTEGER,
    note         TEXT NOT NULL DEFAULT ''
);

CREATE INDEX approvals_by_user ON approvals (uid);

CREATE TABLE former_users (
    uid  INTEGER PRIMARY KEY,
    name TEXT NOT NULL
);

ALTER TABLE schedules ADD COLUMN weekdays INTEGER CHECK (weekdays IS NULL OR (weekdays BETWEEN 1 AND 127 AND days IS NULL));

CREATE TABLE devices (
    id         TEXT NOT NULL,
    uid        INTEGER NOT NULL,
    last_login INTEGER NOT NULL,
    PRIMARY KEY (id, uid)
) WITHOUT ROWID;

CREATE INDEX devices_by_user ON devices (uid, last_login);

CREATE TABLE entry_authors (
    entry    INTEGER PRIMARY KEY,
    uid      INTEGER NOT NULL,
    recorded INTEGER NOT NULL
);

CREATE TABLE idempotency_keys (
    uid     INTEGER NOT NULL,
    key     TEXT NOT NULL,
    created INTEGER NOT NULL,
    status  INTEGER NOT NULL,
    reply   TEXT NOT NULL,
    PRIMARY KEY (uid, key)
) WITHOUT ROWID;

CREATE INDEX idempotency_keys_by_age ON idempotency_keys (created);

CREATE TABLE api_tokens (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    hash    TEXT NOT NULL UNIQUE,
    uid     INTEGER NOT NULL,
    name    TEXT NOT NULL,
    created INTEGER NOT NULL,
    expires INTEGER
);

CREATE INDEX api_tokens_by_user ON api_tokens (uid);

CREATE TABLE reminder_totals (
    outcome TEXT PRIMARY KEY CHECK (outcome IN ('sent', 'failed')),
    total   INTEGER NOT NULL
) WITHOUT ROWID;
)sql"},
};

constexpr bool numbered_without_gaps() {
    for (std::size_t i = 0; i < std::size(steps); ++i)
        if (steps[i].version != static_cast<int>(i) + 1) return false;
    return true;
}
static_assert(numbered_without_gaps(), "the steps are numbered 1, 2, ... in order");
static_assert(std::size(steps) == store::schema_version, "the service expects the version that the last step makes");

}  // namespace

std::span<const schema_step> schema_steps() { return steps; }

}  // namespace tally::admin
