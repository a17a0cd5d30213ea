#pragma once
// SQLite's set-up for the whole process, made once, before SQLite initialises. Internal to the store.

namespace tally::store::detail {

// Turns SQLite's memory statistics off: with them on, every allocation of every connection takes one
// process-wide lock. Then initialises SQLite. Only the first call does anything; when SQLite was
// initialised already (something used it before the store), the statistics stay on.
void set_up_sqlite_once();

}  // namespace tally::store::detail
