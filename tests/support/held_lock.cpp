/*
 * Keeps a transaction open on a private SQLite connection, so its lock lasts until the transaction
 * is committed.
 */
#include "tests/support/held_lock.hpp"

#include <gtest/gtest.h>

namespace tally::testing {

held_lock::held_lock(const std::filesystem::path& db_file, kind k) {
    EXPECT_EQ(sqlite3_open(db_file.c_str(), &db_), SQLITE_OK);
    // as tally-admin does: its COMMIT may meet the others' reads for a moment
    sqlite3_busy_timeout(db_, 5000);
    if (k == kind::read) {
        // BEGIN alone takes no lock; the first step of the SELECT does, and leaving that statement
        // unfinalized keeps the read open.
        exec("BEGIN");
        EXPECT_EQ(sqlite3_prepare_v2(db_, "SELECT * FROM history", -1, &reading_, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db_);
        const int rc = sqlite3_step(reading_);
        EXPECT_TRUE(rc == SQLITE_ROW || rc == SQLITE_DONE) << sqlite3_errmsg(db_);
    } else {
        exec("BEGIN IMMEDIATE");
        exec("INSERT INTO history VALUES (0, 0, 'other', 0)");
    }
}

void held_lock::let_go() {
    if (!db_) return;
    // The statement goes first, because sqlite3_close refuses a connection with live statements.
    // For a write it is null, which finalize ignores.
    sqlite3_finalize(reading_);
    reading_ = nullptr;
    exec("COMMIT");
    sqlite3_close(db_);
    db_ = nullptr;
}

void held_lock::exec(const char* sql) {
    EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
}

}  // namespace tally::testing
