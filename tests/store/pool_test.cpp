// The pool: connections set up on demand, as many kept idle as were busy at once (up to a bound), the
// set-up of each connection, the prepared forms each keeps, the descriptors that open connections
// hold on the database file, and the connections it stops lending: one whose file was replaced, one
// that can only read.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "store/connection.hpp"
#include "store/db_handle.hpp"
#include "tests/store/store_fixture.hpp"

namespace tally::store {
namespace {

namespace fs = std::filesystem;

constexpr const char* activities = "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);";

class Pool : public testing::store_test {
protected:
    void SetUp() override {
        testing::exec_sql(db_file, std::string(activities) +
                                       "INSERT INTO activities (name, points) VALUES ('Sweep', 5), ('Mop', 3);");
    }
    std::size_t descriptors() const { return testing::descriptors_on(db_file); }

    // Descriptors of this process on a file that was at `db_file` and is unlinked now.
    std::size_t descriptors_on_unlinked_file() const {
        std::size_t count = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
            std::error_code link_ec;
            if (fs::read_symlink(entry.path(), link_ec).string() == db_file.string() + " (deleted)") ++count;
        }
        return count;
    }

    // Holds `count` connections of `handle` at once (each with a result set on its first row), then
    // lets them all go; gives the first problem met, or "".
    static std::string hold_at_once(db_handle& handle, std::size_t count,
                                    const std::function<void()>& while_held = [] {}) {
        std::latch holding(static_cast<std::ptrdiff_t>(count)), done(1);
        std::vector<std::string> problems(count);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < count; ++i) {
            threads.emplace_back([&, i] {
                auto rows = handle.query("SELECT * FROM activities");
                if (!rows) problems[i] = rows.error().text;
                else if (!rows->next()) problems[i] = "no first row";
                holding.count_down();
                done.wait();
            });
        }
        holding.wait();
        while_held();
        done.count_down();
        for (auto& t : threads) t.join();
        for (const auto& p : problems)
            if (!p.empty()) return p;
        return "";
    }

    std::vector<std::string> names(db_handle& handle) {
        std::vector<std::string> out;
        auto rows = handle.query("SELECT name FROM activities ORDER BY tid");
        if (!rows) return {rows.error().text};
        while (rows->next()) {
            std::string name;
            if (!rows->read_into(name)) return {"unreadable"};
            out.push_back(name);
        }
        if (rows->failure()) return {rows->failure()->text};
        return out;
    }

    db_handle db{"sqlite3", db_file.string()};
};

TEST_F(Pool, CreatingTheHandleOpensNothing) {
    EXPECT_EQ(db.open_connections(), 0u);
    EXPECT_EQ(descriptors(), 0u);
}

// As many stay open as were busy at once, up to the bound; the ones above it are closed, not merely
// forgotten.
TEST_F(Pool, KeepsAsManyIdleAsWereBusyUpToTheBound) {
    const struct {
        std::size_t bound, at_once, kept;
    } cases[] = {
        {2, 3, 2},
        {db_handle::default_max_idle, 8, 8},
        {db_handle::default_max_idle, db_handle::default_max_idle + 6, db_handle::default_max_idle},
    };
    for (const auto& c : cases) {
        db_handle handle("sqlite3", db_file.string(), c.bound);
        const std::string problem = hold_at_once(handle, c.at_once, [&] {
            EXPECT_EQ(handle.open_connections(), c.at_once);
            EXPECT_EQ(handle.idle_connections(), 0u);
            EXPECT_EQ(descriptors(), c.at_once);
        });
        EXPECT_EQ(problem, "");
        EXPECT_EQ(handle.open_connections(), c.kept) << c.at_once << " at once, bound " << c.bound;
        EXPECT_EQ(handle.idle_connections(), c.kept);
        EXPECT_EQ(descriptors(), c.kept) << "a connection above the bound is closed, not merely forgotten";
    }
}

// One connection for the reads (and statements prepared by hand), and the one the writer keeps.
TEST_F(Pool, SteadyTrickleIsServedByOneConnectionAndTheWritersOwn) {
    auto insert = db.prepare("INSERT INTO activities (name, points) VALUES (?, ?)");
    ASSERT_TRUE(insert);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(insert->execute({std::string("task"), std::int64_t{i}}));
        ASSERT_TRUE(db.write("INSERT INTO activities (name, points) VALUES (?, ?)", {std::string("w"), std::int64_t{i}}));
        auto rows = db.query("SELECT * FROM activities");
        ASSERT_TRUE(rows);
        while (rows->next()) {
        }
        ASSERT_FALSE(rows->failure());
        EXPECT_EQ(db.open_connections(), 2u);
    }
    EXPECT_EQ(db.idle_connections(), 2u);
    EXPECT_EQ(descriptors(), 2u);
}

TEST_F(Pool, ResultSetHoldsItsConnectionUntilReleasedOnEveryWayOut) {
    {
        auto rows = db.query("SELECT * FROM activities");
        ASSERT_TRUE(rows);
        ASSERT_TRUE(rows->next());
        EXPECT_EQ(db.idle_connections(), 0u);
        result_set moved = std::move(*rows);
        EXPECT_FALSE(rows->next()) << "a moved-from result set is empty";
        EXPECT_TRUE(moved.next());
        EXPECT_EQ(db.idle_connections(), 0u);
    }  // leaving the scope mid-walk releases
    EXPECT_EQ(db.idle_connections(), 1u);

    auto rows = db.query("SELECT * FROM activities");
    ASSERT_TRUE(rows && rows->next());
    rows->release();
    EXPECT_EQ(db.idle_connections(), 1u);
    EXPECT_FALSE(rows->next()) << "an early release ends the walk";
    rows->release();
    EXPECT_EQ(db.idle_connections(), 1u);
}

TEST_F(Pool, EachConnectionIsSetUpAsTheServiceNeeds) {
    const struct {
        const char* pragma;
        std::string want;
    } cases[] = {
        {"PRAGMA busy_timeout", "5000"},
        {"PRAGMA locking_mode", "normal"},
        {"PRAGMA synchronous", "1"},     // NORMAL
        {"PRAGMA journal_mode", "delete"},
        {"PRAGMA foreign_keys", "0"},
    };
    // two connections at once, so that the second is set up too
    auto holder = db.query("SELECT * FROM activities");
    ASSERT_TRUE(holder && holder->next());
    for (const auto& c : cases) {
        auto rows = db.query(c.pragma);
        ASSERT_TRUE(rows) << rows.error().text;
        ASSERT_TRUE(rows->next()) << c.pragma;
        std::string got;
        ASSERT_TRUE(rows->read_into(got));
        EXPECT_EQ(got, c.want) << c.pragma;
    }
    EXPECT_EQ(db.open_connections(), 2u);

    // no mutex of SQLite's own: the pool lends each connection to one thread at a time
    auto conn = detail::set_up_connection(db_file.string());
    ASSERT_TRUE(conn) << conn.error().text;
    EXPECT_EQ(sqlite3_db_mutex((*conn)->handle()), nullptr);
}

// Each connection compiles a text once and keeps the form: a route's statement, a listing's query
// and a single-row lookup, each run many times, leave one form apiece on the one connection.
TEST_F(Pool, ARoutesStatementIsCompiledOncePerConnection) {
    for (int i = 0; i < 20; ++i) {
        auto insert = db.prepare("INSERT INTO activities (name, points) VALUES (?, ?)");
        ASSERT_TRUE(insert);
        ASSERT_TRUE(insert->execute({std::string("t"), std::int64_t{i}}));
        insert->release();
        auto rows = db.query("SELECT * FROM activities");
        ASSERT_TRUE(rows && rows->next());
        rows->release();
        auto lookup = db.prepare("SELECT name FROM activities WHERE tid=?");
        ASSERT_TRUE(lookup);
        std::string name;
        ASSERT_TRUE(lookup->query_row({std::int64_t{1}}).read_into(name));
        EXPECT_EQ(name, "Sweep");
    }
    EXPECT_EQ(db.open_connections(), 1u);
    EXPECT_EQ(db.kept_forms(), 3u);

    // forms are per connection: two connections at once, each with its own
    ASSERT_EQ(hold_at_once(db, 2), "");
    EXPECT_EQ(db.kept_forms(), 4u);
}

TEST_F(Pool, KeptFormsAreBoundedPerConnection) {
    for (std::size_t i = 0; i < detail::connection::max_forms + 8; ++i) {
        auto rows = db.query("SELECT tid + " + std::to_string(i) + " FROM activities");
        ASSERT_TRUE(rows && rows->next());
        std::string sum;
        ASSERT_TRUE(rows->read_into(sum));
        EXPECT_EQ(sum, std::to_string(1 + i));
    }
    EXPECT_EQ(db.kept_forms(), detail::connection::max_forms);
}

// A kept form follows a schema change made by another connection: it is compiled again, never run
// against the table as it was.
TEST_F(Pool, KeptFormsFollowSchemaChanges) {
    auto before = db.query("SELECT * FROM activities");
    ASSERT_TRUE(before && before->next());
    EXPECT_EQ(before->row().size(), 3u);
    before->release();
    testing::exec_sql(db_file, "ALTER TABLE activities ADD COLUMN note TEXT DEFAULT 'n';");
    auto after = db.query("SELECT * FROM activities");
    ASSERT_TRUE(after && after->next());
    EXPECT_EQ(after->row().size(), 4u);
}

// A restore replaces the file under the running service: no connection may stay on the old one, or
// reads serve its rows and writes land in a file that nobody will see again.
TEST_F(Pool, AReplacedFileIsPickedUpByTheNextOperations) {
    ASSERT_EQ(hold_at_once(db, 3), "");
    ASSERT_EQ(db.idle_connections(), 3u);
    EXPECT_EQ(names(db), (std::vector<std::string>{"Sweep", "Mop"}));

    const fs::path restored = dir.path() / "restored.db";
    testing::exec_sql(restored, std::string(activities) + "INSERT INTO activities (name, points) VALUES ('Dust', 1);");
    ASSERT_EQ(std::rename(restored.c_str(), db_file.c_str()), 0);

    EXPECT_EQ(names(db), (std::vector<std::string>{"Dust"}));
    EXPECT_EQ(descriptors_on_unlinked_file(), 0u) << "the connections idle on the old file are closed at once";
    auto stored = db.write("INSERT INTO activities (name, points) VALUES (?, ?)", {std::string("Wax"), std::int64_t{2}});
    ASSERT_TRUE(stored) << stored.error().text;
    EXPECT_EQ(testing::column_texts(db_file, "SELECT name FROM activities ORDER BY tid"),
              (std::vector<std::string>{"Dust", "Wax"}));

    // a removed file is created anew (empty), as at the first connection
    fs::remove(db_file);
    auto rows = db.query("SELECT * FROM activities");
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().text, "no such table: activities");
    EXPECT_TRUE(fs::exists(db_file));
}

// A connection that answered SQLITE_READONLY is not lent again, so writes work on the next one. Here
// the connection is made to refuse writes by a pragma that the test sets on it through a query.
TEST_F(Pool, AConnectionThatAnsweredReadOnlyIsNotKept) {
    auto set = db.query("PRAGMA query_only = 1");
    ASSERT_TRUE(set) << set.error().text;
    EXPECT_FALSE(set->next());
    ASSERT_EQ(db.open_connections(), 1u);

    auto refused = db.write("INSERT INTO activities (name, points) VALUES (?, ?)", {std::string("Wax"), std::int64_t{2}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "attempt to write a readonly database");
    EXPECT_EQ(refused.error().code, SQLITE_READONLY);
    EXPECT_EQ(db.open_connections(), 0u);

    auto stored = db.write("INSERT INTO activities (name, points) VALUES (?, ?)", {std::string("Wax"), std::int64_t{2}});
    EXPECT_TRUE(stored) << stored.error().text;
    EXPECT_EQ(testing::column_texts(db_file, "SELECT count(*) FROM activities"), std::vector<std::string>{"3"});
}

// A connection that SQLite opened read-only (here by the data source's URI; in the service, a file it
// may not write) serves its operation and is closed, so the next one opens the file afresh.
TEST_F(Pool, AConnectionOpenedReadOnlyIsNotKept) {
    db_handle read_only("sqlite3", "file:" + db_file.string() + "?mode=ro");
    EXPECT_EQ(names(read_only), (std::vector<std::string>{"Sweep", "Mop"}));
    EXPECT_EQ(read_only.open_connections(), 0u);
    EXPECT_EQ(descriptors(), 0u);
}

}  // namespace
}  // namespace tally::store
