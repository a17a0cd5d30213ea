-- A Tally database at its latest version, in one go: `sqlite3 database/data.db < database/schema.sql`
-- makes the same file as `tally-admin init`, which builds it from the steps of each version
-- (tools/admin/schema_steps.cpp; the admin tests compare the two). The service creates no table.
-- Every listing reads all columns by position, so the number and the order of the columns are part
-- of the interface; `time` is TEXT so that it reads back exactly as stored.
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

-- tally-admin's, never the service's: how often the household wants a task done (days; NULL for
-- never), for the page's Today and the reminders. A task without a row has its rhythm learned.
CREATE TABLE schedules (
    tid  INTEGER PRIMARY KEY,
    days INTEGER CHECK (days IS NULL OR days >= 1)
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

-- the version this file is at; `tally-admin upgrade` moves older files forward
PRAGMA user_version = 3;
