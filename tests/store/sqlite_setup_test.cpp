// SQLite's set-up for the process, in a process of its own: the store handle comes first, before
// anything else touches SQLite, as in the service's start-up.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "store/db_handle.hpp"
#include "tests/store/store_fixture.hpp"

namespace tally::store {
namespace {

// With memory statistics on, every allocation of every connection takes SQLite's process-wide lock;
// off, SQLite counts nothing, so the count stays at zero however much its connections hold.
TEST(SqliteSetup, MemoryStatisticsAreOff) {
    testing::temp_dir dir;
    const auto file = dir.path() / "data.db";
    db_handle db("sqlite3", file.string());
    testing::exec_sql(file, "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
                            "INSERT INTO activities (name, points) VALUES ('Sweep', 5);");
    ASSERT_TRUE(db.write("INSERT INTO activities (name, points) VALUES (?, ?)", {std::string(1000, 'x'), std::int64_t{1}}));
    auto rows = db.query("SELECT * FROM activities");
    ASSERT_TRUE(rows && rows->next());
    EXPECT_EQ(sqlite3_memory_used(), 0) << "memory statistics are on";
    EXPECT_EQ(sqlite3_threadsafe(), 1) << "the library is built serialized; connections opt out of its mutex";
}

}  // namespace
}  // namespace tally::store
