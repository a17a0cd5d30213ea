-- A Tally database at its latest version, in one go: `sqlite3 database/data.db < database/schema.sql`
-- makes the same file as `tally-admin init`, which builds it from the steps of each version
-- (tools/admin/schema_steps.cpp; the admin tests compare the two). The service creates no table.
-- Every listing reads all columns by position, so the number and the order of the columns are part
-- of the interface; `time` is TEXT so that it reads back exactly as stored.
-- uid AUTOINCREMENT: a removed user's uid is never handed out again, since the history keeps it
CREATE TABLE users (
    uid      INTEGER PRIMARY KEY AUTOINCREMENT,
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

-- tally-admin's, never the service's: how often the household wants a task done (days; NULL for
-- never), for the page's Today and the reminders. A task without a row has its rhythm learned.
-- weekdays: a bit each, Monday the lowest, for a task due on those days of the week (days NULL then)
CREATE TABLE schedules (
    tid      INTEGER PRIMARY KEY,
    days     INTEGER CHECK (days IS NULL OR days >= 1),
    weekdays INTEGER CHECK (weekdays IS NULL OR (weekdays BETWEEN 1 AND 127 AND days IS NULL))
);

-- the service's sessions (TALLY_SESSIONS=on): the id is the hash of the cookie's token, never the
-- token, so a copy of the file lets nobody in; times are Unix seconds
CREATE TABLE sessions (
    id      TEXT PRIMARY KEY,
    uid     INTEGER NOT NULL,
    created INTEGER NOT NULL,
    expires INTEGER NOT NULL
) WITHOUT ROWID;

CREATE INDEX sessions_by_user ON sessions (uid);

-- tally-admin remind's record of what it delivered each day (a target is the hash of its kind and
-- address), so that a second run on the same day sends only what is new
CREATE TABLE reminders_sent (
    day    TEXT NOT NULL,
    target TEXT NOT NULL,
    uid    INTEGER NOT NULL,
    tid    INTEGER NOT NULL,
    PRIMARY KEY (day, target, uid, tid)
) WITHOUT ROWID;

-- What the household sets from the page beyond a task's name and points (the service reads them with
-- TALLY_SESSIONS=on): whom a task belongs to (anyone, one person, a rotation among its people in
-- task_people, in the rotation's order), whether a completion needs an admin's approval, and when it
-- was retired (Unix seconds: it leaves every list, its history stays)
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

-- completions that wait for an admin's approval, with the time of the click (asked: when they came,
-- Unix seconds), and those rejected (rejected: when), with a word to their person; an approved one
-- moves into the history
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

-- the names of removed users, whose completions the history keeps under their uid
CREATE TABLE former_users (
    uid  INTEGER PRIMARY KEY,
    name TEXT NOT NULL
);

-- the browsers that logged in as each user (TALLY_SESSIONS=on): the id is the hash of the device
-- cookie's token, never the token; guesses at a name from elsewhere never hold these devices' logins
CREATE TABLE devices (
    id         TEXT NOT NULL,
    uid        INTEGER NOT NULL,
    last_login INTEGER NOT NULL,
    PRIMARY KEY (id, uid)
) WITHOUT ROWID;

CREATE INDEX devices_by_user ON devices (uid, last_login);

-- who recorded each entry of the history (TALLY_SESSIONS=on), keyed by the history row's rowid, and
-- when (Unix seconds): a member takes back only what they recorded; older entries have no row
CREATE TABLE entry_authors (
    entry    INTEGER PRIMARY KEY,
    uid      INTEGER NOT NULL,
    recorded INTEGER NOT NULL
);

-- the service's replies to completions sent with an Idempotency-Key (TALLY_SESSIONS=on), under the
-- sender's uid and the key (a UUID, lower case), kept a week at least: the same key again gets the
-- same reply and stores nothing
CREATE TABLE idempotency_keys (
    uid     INTEGER NOT NULL,
    key     TEXT NOT NULL,
    created INTEGER NOT NULL,
    status  INTEGER NOT NULL,
    reply   TEXT NOT NULL,
    PRIMARY KEY (uid, key)
) WITHOUT ROWID;

CREATE INDEX idempotency_keys_by_age ON idempotency_keys (created);

-- the tokens of scripts (TALLY_SESSIONS=on): the hash of each, never the token; a revoked token's
-- id is never handed out again; times are Unix seconds, expires NULL for a token that does not expire
CREATE TABLE api_tokens (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    hash    TEXT NOT NULL UNIQUE,
    uid     INTEGER NOT NULL,
    name    TEXT NOT NULL,
    created INTEGER NOT NULL,
    expires INTEGER
);

CREATE INDEX api_tokens_by_user ON api_tokens (uid);

-- how many reminders tally-admin remind delivered and failed to deliver in all, for the service's
-- /metrics
CREATE TABLE reminder_totals (
    outcome TEXT PRIMARY KEY CHECK (outcome IN ('sent', 'failed')),
    total   INTEGER NOT NULL
) WITHOUT ROWID;

-- the version this file is at; `tally-admin upgrade` moves older files forward
PRAGMA user_version = 4;
