#pragma once
// The sessions table as tally-admin's schema steps make it, for the tests that need one on a file
// made from the shipped schema.

#include <string>

namespace tally::testing {

inline std::string sessions_schema() {
    return "CREATE TABLE sessions (id TEXT PRIMARY KEY, uid INTEGER NOT NULL, created INTEGER NOT NULL,"
           " expires INTEGER NOT NULL) WITHOUT ROWID;"
           "CREATE INDEX sessions_by_user ON sessions (uid);";
}

}  // namespace tally::testing
