-- The three tables of a Tally database. The service creates no table: `tally-admin init` makes a
-- database from this file. Every listing reads all columns by position, so the number and the order
-- of the columns are part of the interface; `time` is TEXT so that it reads back exactly as stored.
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
