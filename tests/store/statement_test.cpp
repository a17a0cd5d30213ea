// Prepared statements: one prepared form per connection, kept by the connection and finalized with it,
// a release that leaves a row read from the statement working until it is read, and one statement
// used from many threads at once. Run under the sanitizer builds, a form used after it was finalized,
// or one connection used by two threads at once, shows here.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "store/db_handle.hpp"
#include "tests/store/store_fixture.hpp"

namespace tally::store {
namespace {

// Each test starts on a fresh file holding Sweep as tid 1 and Mop as tid 2. The row counts checked
// later start from these two.
class Statements : public testing::store_test {
protected:
    void SetUp() override {
        testing::exec_sql(db_file, "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
                                   "INSERT INTO activities (name, points) VALUES ('Sweep', 5), ('Mop', 3);");
    }
    // Folds both outcomes into one string, the name or the failure's text, so a single comparison
    // tells which came back. The row is a temporary that dies at the end of the read statement, so
    // it holds nothing once this returns.
    std::string name_of(prepared_statement& lookup, std::int64_t tid) {
        std::string name;
        auto read = lookup.query_row({tid}).read_into(name);
        return read ? name : read.error().text;
    }
    std::size_t descriptors() const { return testing::descriptors_on(db_file); }

    // Built before SetUp creates the table, which works because the handle opens connections on
    // demand. As a member of the derived class it is destroyed before the fixture's temporary
    // directory.
    db_handle db{"sqlite3", db_file.string()};
};

// Walks the pool through a surplus connection twice, checking each time that the forms kept match
// the connections still open.
TEST_F(Statements, KeptFormsGoWithTheirConnection) {
    // A bound of two makes the third connection surplus as soon as all are returned.
    db_handle two_idle("sqlite3", db_file.string(), 2);
    auto lookup = two_idle.prepare("SELECT name FROM activities WHERE tid=?");
    ASSERT_TRUE(lookup) << lookup.error().text;
    {
        // three rows open at once: the text gets a form on each of three connections
        auto a = lookup->query_row({std::int64_t{1}});
        auto b = lookup->query_row({std::int64_t{2}});
        auto c = lookup->query_row({std::int64_t{1}});
        EXPECT_EQ(two_idle.open_connections(), 3u);
        std::string x, y, z;
        ASSERT_TRUE(a.read_into(x));
        ASSERT_TRUE(b.read_into(y));
        ASSERT_TRUE(c.read_into(z));
        EXPECT_EQ(x + "," + y + "," + z, "Sweep,Mop,Sweep");
    }
    // the third connection came back to a full idle list: its form is finalized and the file closed
    EXPECT_EQ(two_idle.open_connections(), 2u);
    // One form for each of the two surviving connections; a count of three would mean the closed
    // one's form was still being tracked.
    EXPECT_EQ(two_idle.kept_forms(), 2u);
    EXPECT_EQ(descriptors(), 2u) << "a connection closed with a live statement lingers open";

    // a new connection gets a form of its own
    auto hold1 = two_idle.query("SELECT * FROM activities");
    // With both idle connections now held, the lookup below has to open a third and compile its
    // text there.
    auto hold2 = two_idle.query("SELECT * FROM activities");
    ASSERT_TRUE(hold1 && hold2);
    EXPECT_EQ(name_of(*lookup, 2), "Mop");
    EXPECT_EQ(two_idle.open_connections(), 3u);
    hold1->release();
    // The list already holds the lookup's connection and the first holder's, so this second return
    // exceeds the bound and closes one, which gives the two open connections expected below.
    hold2->release();
    // Alternating the argument shows that a reused form is bound afresh on each run; a leftover
    // binding would give the previous name.
    for (std::int64_t tid : {1, 2, 1, 2}) EXPECT_EQ(name_of(*lookup, tid), tid == 1 ? "Sweep" : "Mop");

    // a released statement is closed; the forms stay with the connections for the next statement
    // of the same text
    lookup->release();
    EXPECT_EQ(name_of(*lookup, 1), "sql: statement is closed");
    EXPECT_EQ(two_idle.open_connections(), 2u);
    EXPECT_EQ(two_idle.idle_connections(), 2u);
    // Measured rather than written as a number, because the two held queries left forms of another
    // text on their connections as well.
    const std::size_t kept = two_idle.kept_forms();
    auto again = two_idle.prepare("SELECT name FROM activities WHERE tid=?");
    ASSERT_TRUE(again);
    EXPECT_EQ(name_of(*again, 2), "Mop");
    // An unchanged count shows that the second statement found the form left by the released one
    // instead of compiling another.
    EXPECT_EQ(two_idle.kept_forms(), kept);
}

TEST_F(Statements, ReleaseWaitsForAnOpenRowReadFromTheStatement) {
    auto lookup = db.prepare("SELECT name FROM activities WHERE tid=?");
    ASSERT_TRUE(lookup);
    // The row is still unread when the statement is released, so its form must outlive that
    // release.
    auto row = lookup->query_row({std::int64_t{2}});
    lookup->release();
    std::string name;
    auto read = row.read_into(name);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(name, "Mop");
    // New lookups are refused from the release on, although the row opened earlier could still be
    // read.
    EXPECT_EQ(name_of(*lookup, 2), "sql: statement is closed");
    EXPECT_EQ(db.idle_connections(), 1u);
}

// Passes one statement through two moves; the current holder works while each emptied one answers
// as a released statement does.
TEST_F(Statements, MovingKeepsTheStatementAndItsRelease) {
    auto lookup = db.prepare("SELECT name FROM activities WHERE tid=?");
    ASSERT_TRUE(lookup);
    prepared_statement moved = std::move(*lookup);
    EXPECT_EQ(name_of(moved, 1), "Sweep");
    EXPECT_EQ(name_of(*lookup, 1), "sql: statement is closed") << "a moved-from statement holds nothing";
    {
        prepared_statement scoped = std::move(moved);
        EXPECT_EQ(name_of(scoped, 2), "Mop");
    }
    EXPECT_EQ(name_of(moved, 1), "sql: statement is closed");
}

// Threads share one insert and one lookup; each also walks the whole table.
TEST_F(Statements, OneStatementServesManyThreadsAtOnce) {
    // Eight threads of 25 rounds add 200 rows, so the final count is 202.
    constexpr int threads = 8, rounds = 25;
    auto insert = db.prepare("INSERT INTO activities (name, points) VALUES (?, ?)");
    auto lookup = db.prepare("SELECT points FROM activities WHERE tid=?");
    ASSERT_TRUE(insert && lookup);
    std::atomic<int> problems{0};
    // One slot per thread, written by that thread alone and read after the joins, so the strings
    // need no lock.
    std::vector<std::string> first_problem(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            auto note = [&](const std::string& p) {
                // The fetch_add counts each problem. Its old value is not negative here, so the
                // slot being empty decides whether the text is stored, which keeps a thread's
                // first problem.
                if (problems.fetch_add(1) >= 0 && first_problem[t].empty()) first_problem[t] = p;
            };
            for (int r = 0; r < rounds; ++r) {
                if (auto done = insert->execute({std::string("t") + std::to_string(t), std::int64_t{r}}); !done)
                    note(done.error().text);
                // Reset each round so that a failed read can't pass on the 5 left by an earlier
                // one. The inserts don't touch row 1, so its points stay 5.
                std::int64_t points = 0;
                if (auto read = lookup->query_row({std::int64_t{1}}).read_into(points); !read || points != 5)
                    note(read ? "points " + std::to_string(points) : read.error().text);
                // Other threads insert during this walk, so the number of rows varies and each row
                // is checked just for being readable.
                auto rows = db.query("SELECT * FROM activities");
                if (!rows) {
                    note(rows.error().text);
                    continue;
                }
                std::int64_t tid, p;
                std::string name;
                while (rows->next())
                    if (!rows->read_into(tid, name, p)) note("unreadable row");
                // next() gives false at the end and on a failure alike, so the cause has to be
                // asked for after the loop.
                if (rows->failure()) note(rows->failure()->text);
            }
        });
    }
    for (auto& t : pool) t.join();
    for (const auto& p : first_problem) EXPECT_EQ(p, "");
    EXPECT_EQ(problems.load(), 0);
    EXPECT_EQ(testing::column_texts(db_file, "SELECT count(*) FROM activities"),
              std::vector<std::string>{std::to_string(2 + threads * rounds)});
    // A thread finishes with one connection before it takes the next, so eight threads need at
    // most eight.
    EXPECT_LE(db.open_connections(), static_cast<std::size_t>(threads));
    // Equal counts mean that no connection is still lent out.
    EXPECT_EQ(db.open_connections(), db.idle_connections());
    EXPECT_EQ(descriptors(), db.open_connections());
}

// Releases the statement in the middle of a run of inserts. Each attempt must either store its row
// or report the statement closed.
TEST_F(Statements, ReleaseWhileOtherThreadsExecute) {
    constexpr int threads = 6;
    auto insert = db.prepare("INSERT INTO activities (name, points) VALUES (?, ?)");
    ASSERT_TRUE(insert);
    std::atomic<int> successes{0}, closed{0}, other{0};
    std::atomic<bool> released{false};
    std::atomic<int> after_release_successes{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (int r = 0; r < 40; ++r) {
                // Read before the insert starts: true then means that release() had already
                // returned, so a success would be wrong. Read afterwards, it could blame an insert
                // that began before the release.
                const bool was_released = released.load();
                auto done = insert->execute({std::string("x"), std::int64_t{r}});
                if (done) {
                    ++successes;
                    if (was_released) ++after_release_successes;
                } else if (done.error().text == "sql: statement is closed") {
                    ++closed;
                } else {
                    ++other;
                }
            }
        });
    }
    while (successes.load() < 20) std::this_thread::yield();
    // Waiting for 20 successes puts the release after real work has been done, with up to 220 of
    // the 240 attempts still to come.
    insert->release();
    // Set after release() returns; set earlier, an insert that rightly got in before the release
    // could count as a late success.
    released = true;
    for (auto& t : pool) t.join();
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(after_release_successes.load(), 0);
    EXPECT_EQ(successes.load() + closed.load(), threads * 40);
    // Ties the reports to the file: 30 reported successes must leave 32 rows, so no insert is lost
    // or stored while reported closed.
    EXPECT_EQ(testing::column_texts(db_file, "SELECT count(*) FROM activities"),
              std::vector<std::string>{std::to_string(2 + successes.load())});
    EXPECT_EQ(descriptors(), db.open_connections());
}

}  // namespace
}  // namespace tally::store
