// The pool: connections set up on demand, at most two kept idle, the set-up of each connection, and
// the descriptors that open connections hold on the database file.

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "store/db_handle.hpp"
#include "tests/store/store_fixture.hpp"

namespace tally::store {
namespace {

class Pool : public testing::store_test {
protected:
    void SetUp() override {
        testing::exec_sql(db_file, "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
                                   "INSERT INTO activities (name, points) VALUES ('Sweep', 5), ('Mop', 3);");
    }
    std::size_t descriptors() const { return testing::descriptors_on(db_file); }

    db_handle db{"sqlite3", db_file.string()};
};

TEST_F(Pool, CreatingTheHandleOpensNothing) {
    EXPECT_EQ(db.open_connections(), 0u);
    EXPECT_EQ(descriptors(), 0u);
}

TEST_F(Pool, ThreeAtOnceHoldThreeConnectionsThenTwoStayOpen) {
    std::latch holding(3), done(1);
    std::vector<std::string> problems(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            auto rows = db.query("SELECT * FROM activities");
            if (!rows) problems[i] = rows.error().text;
            else if (!rows->next()) problems[i] = "no first row";
            holding.count_down();
            done.wait();
        });
    }
    holding.wait();
    EXPECT_EQ(db.open_connections(), 3u);
    EXPECT_EQ(db.idle_connections(), 0u);
    EXPECT_EQ(descriptors(), 3u);
    done.count_down();
    for (auto& t : threads) t.join();
    for (const auto& p : problems) EXPECT_EQ(p, "");

    EXPECT_EQ(db.open_connections(), 2u);
    EXPECT_EQ(db.idle_connections(), 2u);
    EXPECT_EQ(descriptors(), 2u) << "the third connection is closed, not merely forgotten";
}

TEST_F(Pool, SteadyTrickleIsServedByOneConnection) {
    auto insert = db.prepare("INSERT INTO activities (name, points) VALUES (?, ?)");
    ASSERT_TRUE(insert);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(insert->execute({std::string("task"), std::int64_t{i}}));
        auto rows = db.query("SELECT * FROM activities");
        ASSERT_TRUE(rows);
        while (rows->next()) {
        }
        ASSERT_FALSE(rows->failure());
        EXPECT_EQ(db.open_connections(), 1u);
    }
    EXPECT_EQ(descriptors(), 1u);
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
}

}  // namespace
}  // namespace tally::store
