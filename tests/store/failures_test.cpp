// Every store failure that a test can bring about, with its exact text, on real database files.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "store/db_handle.hpp"
#include "store/store_error.hpp"
#include "tests/store/store_fixture.hpp"

namespace tally::store {
namespace {

// Database files are put into bad states (absent, corrupt, lacking columns, read-only, locked),
// and statements are misused, to pin down the text and often the code that `db_handle` and its
// statements and rows report. `exec_sql` prepares a file and `column_texts` inspects it
// afterwards, both given the path and not the handle under test. `text_of` turns a result into one
// comparable string. Many tests also check what a failure leaves behind: untouched destinations,
// unchanged rows, and connections returned to the handle.
class StoreFailures : public testing::store_test {};
namespace fs = std::filesystem;

// The UNIQUE on `activities.name` is what the constraint test runs into, so it must stay. Tests
// that need other columns create their own tables.
constexpr const char* schema =
    "CREATE TABLE users (uid INTEGER PRIMARY KEY, name TEXT, password TEXT, role TEXT);"
    "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT UNIQUE, points INTEGER);"
    "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);";

// Success and failure become one string, so a mismatch prints the actual error. This plain
// overload is preferred over the template when the result carries no value.
std::string text_of(const result<void>& r) { return r ? "success" : r.error().text; }
template <class T>
std::string text_of(const result<T>& r) { return r ? "success" : r.error().text; }

TEST_F(StoreFailures, MissingDirectoryFailsEveryOperationUntilTheDatabaseAppears) {
    const fs::path dir_path = dir.path() / "database";
    // Constructing the handle reports nothing even though the directory is absent; the failure
    // shows at the first operation.
    db_handle db("sqlite3", (dir_path / "data.db").string());
    // SQLite creates a missing file but not a missing directory, so the open itself fails.
    const std::string want = "unable to open database file: no such file or directory";

    auto prepared = db.prepare("SELECT * FROM activities");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().text, want);
    EXPECT_EQ(prepared.error().code, SQLITE_CANTOPEN);
    EXPECT_EQ(text_of(db.query("SELECT * FROM activities")), want);
    EXPECT_EQ(db.open_connections(), 0u) << "a failed set-up must leave nothing open";
    // The failed open must not have created the directory as a side effect.
    EXPECT_FALSE(fs::exists(dir_path));

    fs::create_directory(dir_path);
    // The same handle is used from here on, which proves that an earlier failure is not
    // remembered: the next operation tries to open again.
    testing::exec_sql(dir_path / "data.db", std::string(schema) + "INSERT INTO activities VALUES (1, 'Sweep', 5);");
    auto rows = db.query("SELECT * FROM activities");
    ASSERT_TRUE(rows) << rows.error().text;
    ASSERT_TRUE(rows->next());
    std::int64_t tid = 0, points = 0;
    std::string name;
    ASSERT_TRUE(rows->read_into(tid, name, points));
    EXPECT_EQ(name, "Sweep");
    EXPECT_EQ(points, 5);
}

TEST_F(StoreFailures, MissingFileIsCreatedEmptyAndEveryStatementLacksItsTable) {
    {
        // The inner block destroys the handle before the final checks, so those see the file as it
        // stays after closing.
        db_handle db("sqlite3", db_file.string());
        const struct {
            const char* sql;
            const char* want;
        } cases[] = {
            {"SELECT * FROM users WHERE name=?", "no such table: users"},
            {"INSERT INTO activities (name, points) VALUES (?,?)", "no such table: activities"},
            {"SELECT * FROM history", "no such table: history"},
        };
        for (const auto& c : cases) {
            auto prepared = db.prepare(c.sql);
            EXPECT_EQ(text_of(prepared), c.want);
            // The error may be looked at only on a failed result, so an unexpected success is
            // reported by the line above without touching `error()`.
            if (!prepared) {
                EXPECT_EQ(prepared.error().code, SQLITE_ERROR);
            }
            // Two arguments are passed whatever the statement takes: the first has one placeholder
            // and the last has none. The missing table is still what gets reported, so preparation
            // fails before arguments are counted.
            EXPECT_EQ(text_of(db.query(c.sql, {std::string("x"), std::int64_t{1}})), c.want);
        }
        ASSERT_TRUE(fs::exists(db_file));
    }
    ASSERT_TRUE(fs::exists(db_file)) << "the empty file stays";
    // SQLite writes its header with the first change to a database, so a file that was merely
    // opened and queried has zero bytes.
    EXPECT_EQ(fs::file_size(db_file), 0u);
}

TEST_F(StoreFailures, FileThatIsNoDatabaseFailsEveryOperation) {
    // The temporary stream is closed at the end of this statement, so all 4096 bytes are in the
    // file before SQLite reads it.
    std::ofstream(db_file) << std::string(4096, 'x');
    db_handle db("sqlite3", db_file.string());
    // SQLite looks at the header when it first reads the file, so the error belongs to preparing a
    // statement, which needs the schema.
    EXPECT_EQ(text_of(db.prepare("SELECT * FROM activities")), "file is not a database");
    EXPECT_EQ(text_of(db.query("SELECT * FROM activities")), "file is not a database");
}

TEST_F(StoreFailures, MissingColumnsAreRefusedAtPreparation) {
    testing::exec_sql(db_file, "CREATE TABLE activities (tid INTEGER PRIMARY KEY, title TEXT, points INTEGER);"
                               "CREATE TABLE users (uid INTEGER PRIMARY KEY, login TEXT, password TEXT, role TEXT);");
    db_handle db("sqlite3", db_file.string());
    // SQLite words the two cases differently: an INSERT names the table along with the column, a
    // WHERE clause names the column alone.
    EXPECT_EQ(text_of(db.prepare("INSERT INTO activities (name, points) VALUES (?,?)")),
              "table activities has no column named name");
    EXPECT_EQ(text_of(db.prepare("SELECT * FROM users WHERE name=?")), "no such column: name");
}

TEST_F(StoreFailures, ConstraintFailureLeavesTheDatabaseAsItWas) {
    testing::exec_sql(db_file, schema);
    db_handle db("sqlite3", db_file.string());
    auto insert = db.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
    ASSERT_TRUE(insert);
    auto first = insert->execute({std::string("Sweep"), std::int64_t{5}});
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(first->changes, 1);
    EXPECT_EQ(first->last_insert_id, 1);

    auto again = insert->execute({std::string("Sweep"), std::int64_t{9}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "UNIQUE constraint failed: activities.name");
    // `code` is the primary code and `extended_code` the detailed one. SQLite keeps the primary in
    // the low byte: 2067 for the unique violation is 8 * 256 + 19, and 19 is SQLITE_CONSTRAINT.
    EXPECT_EQ(again.error().code, SQLITE_CONSTRAINT);
    EXPECT_EQ(again.error().extended_code, SQLITE_CONSTRAINT_UNIQUE);
    // The points are still 5, so the refused insert with 9 neither added a row nor replaced the
    // old one.
    EXPECT_EQ(testing::column_texts(db_file, "SELECT name || '=' || points FROM activities"),
              std::vector<std::string>{"Sweep=5"});

    // the failed statement was reset and its bindings cleared: the next execution starts clean
    auto next = insert->execute({std::string("Mop"), std::int64_t{2}});
    ASSERT_TRUE(next) << next.error().text;
    // The refused insert used up no identifier: the largest `tid` is still 1, so the next row gets
    // 2.
    EXPECT_EQ(next->last_insert_id, 2);
}

TEST_F(StoreFailures, ArgumentCountMustMatchThePlaceholders) {
    testing::exec_sql(db_file, std::string(schema) + "INSERT INTO users VALUES (1, 'ann', 'pw', 'admin');");
    db_handle db("sqlite3", db_file.string());
    auto insert = db.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
    ASSERT_TRUE(insert);
    // Too few, none and too many arguments are all refused before the statement runs, which the
    // final count of 0 rows confirms.
    EXPECT_EQ(text_of(insert->execute({std::string("Sweep")})), "sql: expected 2 arguments, got 1");
    EXPECT_EQ(text_of(insert->execute({})), "sql: expected 2 arguments, got 0");
    EXPECT_EQ(text_of(insert->execute({std::string("a"), std::int64_t{1}, std::int64_t{2}})),
              "sql: expected 2 arguments, got 3");

    auto lookup = db.prepare("SELECT * FROM users WHERE name=?");
    ASSERT_TRUE(lookup);
    std::int64_t uid = 0;
    std::string name, password, role;
    // `query_row` has no failure of its own to check; the error is carried along and comes out of
    // `read_into`.
    EXPECT_EQ(text_of(lookup->query_row({}).read_into(uid, name, password, role)), "sql: expected 1 arguments, got 0");
    EXPECT_EQ(text_of(db.query("SELECT * FROM users", {std::int64_t{1}})), "sql: expected 0 arguments, got 1");
    EXPECT_EQ(db.idle_connections(), db.open_connections()) << "every failed call returned its connection";
    EXPECT_EQ(testing::column_texts(db_file, "SELECT count(*) FROM activities"), std::vector<std::string>{"0"});
}

TEST_F(StoreFailures, ReleasedStatementIsClosed) {
    testing::exec_sql(db_file, schema);
    db_handle db("sqlite3", db_file.string());
    auto insert = db.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
    ASSERT_TRUE(insert);
    insert->release();
    insert->release();  // a second release does nothing
    // The argument count is right here, so the closed statement is the sole reason for the
    // refusal.
    EXPECT_EQ(text_of(insert->execute({std::string("Sweep"), std::int64_t{5}})), "sql: statement is closed");
    std::int64_t n = 0;
    EXPECT_EQ(text_of(insert->query_row({std::string("Sweep"), std::int64_t{5}}).read_into(n)),
              "sql: statement is closed");
    EXPECT_EQ(testing::column_texts(db_file, "SELECT count(*) FROM activities"), std::vector<std::string>{"0"});
}

TEST_F(StoreFailures, SingleRowWithoutARowGivesNoRowsAndReturnsItsConnection) {
    testing::exec_sql(db_file, std::string(schema) + "INSERT INTO users VALUES (1, 'ann', 'pw', 'admin');"
                                                     "INSERT INTO users VALUES (2, 'ann', 'other', 'member');");
    db_handle db("sqlite3", db_file.string());
    auto lookup = db.prepare("SELECT * FROM users WHERE name=?");
    ASSERT_TRUE(lookup);
    // These start values are in neither stored row, so the identifier still being -1 shows that a
    // missing row writes nothing.
    std::int64_t uid = -1;
    std::string name = "n", password = "p", role = "r";

    auto missing = lookup->query_row({std::string("bob")}).read_into(uid, name, password, role);
    EXPECT_EQ(text_of(missing), no_rows_text);
    EXPECT_EQ(uid, -1);
    EXPECT_EQ(db.open_connections(), 1u);
    // `lookup` is still alive at this point, so a prepared statement that is not running does not
    // keep its connection busy.
    EXPECT_EQ(db.idle_connections(), 1u);

    // two rows of one name: the first that SQLite yields is read, the rest never fetched
    auto found = lookup->query_row({std::string("ann")}).read_into(uid, name, password, role);
    ASSERT_TRUE(found) << found.error().text;
    // Without an ORDER BY the table is scanned by rowid, so the row with uid 1 comes before the
    // other 'ann'.
    EXPECT_EQ(uid, 1);
    EXPECT_EQ(password, "pw");
    // The connection is back although the second matching row was left unread.
    EXPECT_EQ(db.idle_connections(), 1u);

    // a single-row result is read once; a second read finds nothing more
    auto row = lookup->query_row({std::string("ann")});
    ASSERT_TRUE(row.read_into(uid, name, password, role));
    // The second read does not move on to uid 2: the result was used up by the first.
    EXPECT_EQ(text_of(row.read_into(uid, name, password, role)), no_rows_text);
}

TEST_F(StoreFailures, DestinationCountMustMatchTheColumns) {
    testing::exec_sql(db_file, "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER,"
                               " note TEXT); INSERT INTO history VALUES (1, 2, 'now', 3, 'extra');");
    db_handle db("sqlite3", db_file.string());
    auto rows = db.query("SELECT * FROM history");
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->next());
    std::int64_t uid = -1, tid = -1, gained = -1;
    std::string time = "untouched";
    // The count is compared before any column is converted, unlike a conversion failure, which
    // comes after earlier destinations have been filled. Four destinations for five columns
    // therefore leave even the first untouched.
    EXPECT_EQ(text_of(rows->read_into(uid, tid, time, gained)), "sql: expected 5 destination arguments in Scan, not 4");
    EXPECT_EQ(uid, -1) << "nothing is written when the counts differ";
    EXPECT_EQ(time, "untouched");

    auto lookup = db.prepare("SELECT * FROM history WHERE uid=?");
    ASSERT_TRUE(lookup);
    EXPECT_EQ(text_of(lookup->query_row({std::int64_t{1}}).read_into(uid, tid, time, gained)),
              "sql: expected 5 destination arguments in Scan, not 4");
    EXPECT_EQ(uid, -1);
}

TEST_F(StoreFailures, ReadOutsideARowFails) {
    testing::exec_sql(db_file, schema);
    db_handle db("sqlite3", db_file.string());
    auto rows = db.query("SELECT * FROM history");
    ASSERT_TRUE(rows);
    std::int64_t a = 0, b = 0, d = 0;
    std::string c;
    EXPECT_FALSE(rows->read_into(a, b, c, d)) << "before the first row";
    EXPECT_FALSE(rows->next());
    // `next` returns false both at the end and on an error, so `failure` is what tells them apart.
    // It is empty here because the table simply has no rows.
    EXPECT_FALSE(rows->failure());
    EXPECT_FALSE(rows->read_into(a, b, c, d)) << "after the last row";
}

TEST_F(StoreFailures, FailureThatOnlySteppingMeetsShowsAtTheFirstNextRow) {
    testing::exec_sql(db_file, schema);
    db_handle db("sqlite3", db_file.string());
    // The expression is the smallest int64, whose absolute value 9223372036854775808 is one above
    // the maximum. The SQL is valid, so the overflow arises when the row is computed.
    auto rows = db.query("SELECT abs(-9223372036854775807 - 1)");
    // The query succeeds, so callers must look at `failure` after a false `next` and not rely on
    // this result alone.
    ASSERT_TRUE(rows) << rows.error().text;
    EXPECT_FALSE(rows->next());
    ASSERT_TRUE(rows->failure());
    EXPECT_EQ(rows->failure()->text, "integer overflow");
    // The failing step releases the rows by itself; no call to `release` was made.
    EXPECT_TRUE(rows->released());
    EXPECT_FALSE(rows->next());
    EXPECT_EQ(db.idle_connections(), 1u) << "a failed walk returns its connection";

    auto lookup = db.prepare("SELECT abs(?)");
    ASSERT_TRUE(lookup);
    std::int64_t n = 0;
    EXPECT_EQ(text_of(lookup->query_row({std::int64_t{INT64_MIN}}).read_into(n)), "integer overflow");
    // The same statement works right after its failed run, so the error does not stick to it: -4
    // gives 4.
    EXPECT_EQ(text_of(lookup->query_row({std::int64_t{-4}}).read_into(n)), "success");
    EXPECT_EQ(n, 4);
}

TEST_F(StoreFailures, ReadOnlyDatabaseReadsButRefusesWrites) {
    testing::exec_sql(db_file, std::string(schema) + "INSERT INTO activities VALUES (1, 'Sweep', 5);");
    // a read-only open through the data source's URI form: file permissions do not bind root
    db_handle db("sqlite3", "file:" + db_file.string() + "?mode=ro");
    auto rows = db.query("SELECT * FROM activities");
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->next());
    rows->release();
    auto insert = db.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
    // Preparing an INSERT does not write, so it succeeds on a read-only database and the refusal
    // waits for `execute`.
    ASSERT_TRUE(insert) << insert.error().text;
    auto outcome = insert->execute({std::string("Mop"), std::int64_t{2}});
    EXPECT_EQ(text_of(outcome), "attempt to write a readonly database");
    if (!outcome) {
        EXPECT_EQ(outcome.error().code, SQLITE_READONLY);
    }
}

TEST_F(StoreFailures, FileWithoutWritePermissionReadsButRefusesWrites) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not stop writes";
    testing::exec_sql(db_file, std::string(schema) + "INSERT INTO activities VALUES (1, 'Sweep', 5);");
    fs::permissions(db_file, fs::perms::owner_read);
    // The directory loses its write permission too, since SQLite creates its journal file there.
    // The execute bit stays because the file could not be reached by path without it.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    // A plain path is given, with no read-only mode: SQLite falls back to reading when the file
    // cannot be opened for writing.
    db_handle db("sqlite3", db_file.string());
    auto rows = db.query("SELECT * FROM activities");
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->next());
    rows->release();
    auto insert = db.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
    ASSERT_TRUE(insert) << insert.error().text;
    EXPECT_EQ(text_of(insert->execute({std::string("Mop"), std::int64_t{2}})), "attempt to write a readonly database");
}

TEST_F(StoreFailures, OpenListingBlocksAWriteUntilReleased) {
    // Two rows are needed so that the listing still has one to come after its first `next` and
    // keeps its read open.
    testing::exec_sql(db_file, std::string(schema) + "INSERT INTO activities VALUES (1, 'Sweep', 5);"
                                                     "INSERT INTO activities VALUES (2, 'Mop', 3);");
    db_handle db("sqlite3", db_file.string());
    auto rows = db.query("SELECT * FROM activities");
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->next()) << "on its first row, not at its end: it holds a read of the file";

    auto insert = db.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
    // Preparing needs no more than a shared read of the schema, so it succeeds beside the open
    // listing; the conflict comes with the write.
    ASSERT_TRUE(insert);
    // waits out the busy timeout on a second connection, then gives up
    auto blocked = insert->execute({std::string("Dust"), std::int64_t{1}});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text, "database is locked");
    EXPECT_EQ(blocked.error().code, SQLITE_BUSY);
    // the writer's commit too: it waits for the listing as long, then refuses its batch
    EXPECT_EQ(text_of(db.write("INSERT INTO activities (name, points) VALUES (?,?)", {std::string("Wax"), std::int64_t{2}})),
              "database is locked");

    // Ending the listing gives up its read lock, after which the very same insert and write go
    // through.
    rows->release();
    auto after = insert->execute({std::string("Dust"), std::int64_t{1}});
    EXPECT_TRUE(after) << after.error().text;
    EXPECT_EQ(text_of(db.write("INSERT INTO activities (name, points) VALUES (?,?)", {std::string("Wax"), std::int64_t{2}})),
              "success");
    // Dust and Wax were both attempted twice but appear once, so the blocked attempts left nothing
    // behind to be committed later.
    EXPECT_EQ(testing::column_texts(db_file, "SELECT name FROM activities ORDER BY tid"),
              (std::vector<std::string>{"Sweep", "Mop", "Dust", "Wax"}));
}

TEST_F(StoreFailures, UnknownDriverFailsEveryOperation) {
    // The file is a valid database with all tables, so the driver name is the one thing that can
    // make these calls fail.
    testing::exec_sql(db_file, schema);
    db_handle db("postgres", db_file.string());
    EXPECT_EQ(text_of(db.prepare("SELECT * FROM users")), R"(sql: unknown driver "postgres")");
    EXPECT_EQ(text_of(db.query("SELECT * FROM users")), R"(sql: unknown driver "postgres")");
}

}  // namespace
}  // namespace tally::store
