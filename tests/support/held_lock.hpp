#pragma once
// A lock on a database file held by a connection of the test's own, as another program (the sqlite3
// shell, tally-admin) would hold it: a read, which holds off every commit of other connections, or a
// write (a transaction with one row written), which holds off the start of theirs. Let go (the
// transaction committed) by let_go() or on destruction.

#include <sqlite3.h>

#include <filesystem>

namespace tally::testing {

class held_lock {
public:
    enum class kind { read, write };
    // A write inserts the row (0, 0, 'other', 0) into `history`; a read steps `SELECT * FROM history`.
    held_lock(const std::filesystem::path& db_file, kind k);
    ~held_lock() { let_go(); }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;
    void let_go();

private:
    void exec(const char* sql);
    sqlite3* db_ = nullptr;
    sqlite3_stmt* reading_ = nullptr;
};

}  // namespace tally::testing
