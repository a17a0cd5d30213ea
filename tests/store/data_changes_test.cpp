// What has changed, on real database files: changes noted by the service and what is remembered of
// them; commits of other connections found by the writer (at its next batch, or when asked), never
// its own, in either journal mode, and a file replaced under the store; the watcher that passes every
// change on once and in order, and hears of another process's commit by itself.

#include "store/data_changes.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "store/change_watcher.hpp"
#include "store/db_handle.hpp"
#include "tests/store/store_fixture.hpp"

namespace tally::store {
namespace {

namespace fs = std::filesystem;
using table = data_changes::table;

TEST(DataChanges, RemembersTheTablesOfTheLastChanges) {
    data_changes changes;
    EXPECT_EQ(changes.last(), 0u);
    EXPECT_EQ(changes.after(0).tables, 0u);
    changes.note(0);
    EXPECT_EQ(changes.last(), 0u) << "nothing changed is no change";
    changes.note(table::history);
    changes.note(table::tasks | table::schedules);
    changes.note(table::history);
    const struct {
        std::uint64_t after;
        std::optional<unsigned> tables;
    } cases[] = {
        {0, table::history | table::tasks | table::schedules},
        {1, table::history | table::tasks | table::schedules},
        {2, table::history},
        {3, 0},
        {4, std::nullopt},  // ahead of the last: not one of these
    };
    for (const auto& c : cases) {
        EXPECT_EQ(changes.after(c.after).tables, c.tables) << c.after;
        EXPECT_EQ(changes.after(c.after).last, 3u) << c.after;
    }

    for (std::size_t i = 0; i < data_changes::remembered; ++i) changes.note(table::users);
    EXPECT_EQ(changes.last(), 3 + data_changes::remembered);
    EXPECT_EQ(changes.after(3).tables, unsigned{table::users}) << "the last 1,024 are remembered";
    EXPECT_EQ(changes.after(2).tables, std::nullopt) << "one more is forgotten";
    EXPECT_EQ(changes.version(), 0u) << "notes count no commit: the writer does";
}

TEST(DataChanges, AWaitEndsWithAChangeOrAWake) {
    data_changes changes;
    const auto far = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::thread noter([&] { changes.note(table::tasks); });
    changes.wait_past(0, far);
    noter.join();
    EXPECT_EQ(changes.last(), 1u);
    changes.wait_past(0, far);  // a change after 0 is there already: no wait
    std::thread waker([&] {
        // until the wait has begun, a wake would be lost: wake until it ends
        for (int i = 0; i < 100000 && changes.last() == 1; ++i) {
            changes.wake();
            std::this_thread::yield();
        }
    });
    changes.wait_past(1, far);
    changes.note(table::users);  // ends the waker
    waker.join();
}

class OtherCommits : public testing::store_test, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        testing::exec_sql(db_file, std::string("PRAGMA journal_mode = ") + GetParam() +
                                       "; CREATE TABLE history (uid INTEGER); CREATE TABLE side (note TEXT);");
    }
    void own_write() { ASSERT_TRUE(db.write("INSERT INTO history VALUES (1)", {})); }
    void other_write() { testing::exec_sql(db_file, "INSERT INTO side VALUES ('tally-admin')"); }

    db_handle db{"sqlite3", db_file.string()};
};

TEST_P(OtherCommits, AreFoundAndTheWritersOwnAreNot) {
    data_changes& changes = db.changes();
    own_write();
    own_write();
    changes.look_now();
    EXPECT_EQ(changes.last(), 0u) << "the writer's own commits are none of another's";
    EXPECT_EQ(changes.version(), 2u);

    // found by a look, once
    other_write();
    changes.look_now();
    EXPECT_EQ(changes.last(), 1u);
    EXPECT_EQ(changes.after(0).tables, data_changes::every_table);
    changes.look_now();
    EXPECT_EQ(changes.last(), 1u);
    EXPECT_EQ(changes.version(), 3u);

    // found by the next write's batch, and only once however many there were between
    other_write();
    other_write();
    own_write();
    EXPECT_EQ(changes.last(), 2u);
    EXPECT_EQ(changes.version(), 5u) << "two commits seen as one, and the writer's own";
    own_write();
    changes.look_now();
    EXPECT_EQ(changes.last(), 2u);

    // writes of the service and another process in turn: each of the other's found
    for (int i = 0; i < 5; ++i) {
        other_write();
        own_write();
    }
    EXPECT_EQ(changes.last(), 7u);
}

INSTANTIATE_TEST_SUITE_P(JournalModes, OtherCommits, ::testing::Values("delete", "wal"));

// (with a rollback journal: a file with a write-ahead log cannot be replaced while it is open, since
// its log stays beside the path)
class ReplacedFile : public testing::store_test {};

TEST_F(ReplacedFile, CountsAsAChange) {
    testing::exec_sql(db_file, "CREATE TABLE history (uid INTEGER)");
    db_handle db("sqlite3", db_file.string());
    auto own_write = [&] { ASSERT_TRUE(db.write("INSERT INTO history VALUES (1)", {})); };
    own_write();
    const fs::path replacement = dir.path() / "new.db";
    testing::exec_sql(replacement, "CREATE TABLE history (uid INTEGER)");
    fs::rename(replacement, db_file);
    own_write();
    EXPECT_EQ(db.changes().last(), 1u);
    EXPECT_EQ(testing::column_texts(db_file, "SELECT count(*) FROM history"), std::vector<std::string>{"1"})
        << "the write went to the file now at the path";
}

}  // namespace
}  // namespace tally::store

namespace tally::store {
namespace {

// What a listener heard, for a test to wait on.
struct heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::uint64_t, unsigned>> calls;

    void operator()(std::uint64_t last, unsigned tables) {
        std::lock_guard lock(mutex);
        calls.emplace_back(last, tables);
        changed.notify_all();
    }
    // Waits (bounded: a broken watcher must not hang the suite) until a call gave `last`.
    bool wait_for(std::uint64_t last) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return !calls.empty() && calls.back().first >= last; });
    }
};

TEST(ChangeWatcher, GivesEveryChangeOnceAndInOrder) {
    data_changes changes;
    heard first, second;
    {
        change_watcher watcher(changes, {std::ref(first), std::ref(second)}, std::chrono::milliseconds(5));
        std::thread noter([&] {
            for (int i = 0; i < 300; ++i) changes.note(i % 2 ? table::history : table::tasks);
        });
        noter.join();
        ASSERT_TRUE(first.wait_for(300));
    }
    const auto calls = first.calls;  // the watcher has stopped: nothing comes any more
    std::uint64_t before = 0;
    unsigned seen = 0;
    for (const auto& [last, tables] : calls) {
        EXPECT_GE(last, before);
        EXPECT_EQ(tables == 0, last == before) << "a call names tables exactly when there are changes since the one before";
        seen |= tables;
        before = last;
    }
    EXPECT_EQ(before, 300u);
    EXPECT_EQ(seen, unsigned{table::history | table::tasks});
    EXPECT_EQ(second.calls, calls) << "each listener hears the same calls";
}

TEST(ChangeWatcher, HearsOfAnotherProcessesCommitWithoutAWriteOfItsOwn) {
    testing::temp_dir dir;
    const std::filesystem::path file = dir.path() / "data.db";
    testing::exec_sql(file, "CREATE TABLE history (uid INTEGER)");
    db_handle db("sqlite3", file.string());
    heard calls;
    change_watcher watcher(db.changes(), {std::ref(calls)}, std::chrono::milliseconds(5));
    // what the file held at the first look is where the watching starts (a service looks before it
    // listens)
    db.changes().look_now();
    testing::exec_sql(file, "INSERT INTO history VALUES (1)");
    ASSERT_TRUE(calls.wait_for(1));
    std::lock_guard lock(calls.mutex);
    EXPECT_EQ(calls.calls.back(), (std::pair<std::uint64_t, unsigned>{1, data_changes::every_table}));
}

}  // namespace
}  // namespace tally::store
