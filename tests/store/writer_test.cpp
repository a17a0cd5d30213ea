// The writer's group commit on real database files: writes from many threads at once all stored,
// writes that arrive during a commit committed together in the next transaction, a write that fails
// answered alone (whatever its failure undoes), a failed commit answered to its whole batch, and a lock
// of another connection waited for. The order of a batch is made certain by holding a commit back
// with a read of the file on another connection, never by timing.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/db_handle.hpp"
#include "tests/store/store_fixture.hpp"
#include "tests/support/held_lock.hpp"

namespace tally::store {
namespace {

constexpr const char* insert_text = "INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)";

std::vector<argument> completion(std::int64_t uid, const std::string& time, std::int64_t points = 5) {
    return {uid, std::int64_t{7}, time, points};
}

std::string text_of(const result<exec_result>& r) { return r ? "stored" : r.error().text; }
std::string text_of(const result<write_outcome>& r) {
    if (!r) return r.error().text;
    return r->refusal ? "refused: " + *r->refusal : "stored";
}

// A completion stored unless one of the same time is there: the check and the insert as one write.
std::vector<write_step> unless_taken(std::int64_t uid, const std::string& time) {
    return {{"SELECT 'taken' FROM history WHERE time = ?", {time}, true}, {insert_text, completion(uid, time)}};
}

// Waits (bounded) until `done` holds; false when it never did.
template <class Done>
bool eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Writer : public testing::store_test {
protected:
    void SetUp() override {
        testing::exec_sql(db_file, "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);"
                                   "CREATE TABLE side (note TEXT);");
    }

    struct one_write {
        std::string sql;
        std::vector<argument> args;
        std::vector<write_step> steps = {};  // when not empty, the write is these steps instead

        std::string run_on(db_handle& handle) const {
            return steps.empty() ? text_of(handle.write(sql, args)) : text_of(handle.write_steps(steps));
        }
    };

    // Runs `first` and holds its commit back with a read of the file; queues `rest`, one after the
    // other in this order, behind it; then lets the commit go. So `rest` is one batch, in order.
    // Gives each write's outcome, `first`'s first.
    std::vector<std::string> batch_behind_a_held_commit(db_handle& handle, const one_write& first,
                                                        const std::vector<one_write>& rest) {
        std::vector<std::string> outcomes(rest.size() + 1);
        auto reader = std::make_unique<tally::testing::held_lock>(db_file, tally::testing::held_lock::kind::read);
        const std::uint64_t batches_before = handle.write_batches();
        std::vector<std::thread> threads;
        threads.emplace_back([&] { outcomes[0] = first.run_on(handle); });
        EXPECT_TRUE(eventually([&] { return handle.write_batches() == batches_before + 1; }));
        for (std::size_t i = 0; i < rest.size(); ++i) {
            threads.emplace_back([&, i] { outcomes[i + 1] = rest[i].run_on(handle); });
            EXPECT_TRUE(eventually([&] { return handle.writes_waiting() == i + 1; }));
        }
        reader->let_go();
        for (auto& t : threads) t.join();
        EXPECT_EQ(handle.write_batches(), batches_before + 2) << "the writes queued behind a commit are one batch";
        return outcomes;
    }

    std::vector<std::string> stored_times() {
        return testing::column_texts(db_file, "SELECT time FROM history ORDER BY rowid");
    }

    db_handle db{"sqlite3", db_file.string()};
};

// Every write is its own: answered once its batch committed, with its own row id.
TEST_F(Writer, ManyThreadsAtOnceAreAllStored) {
    constexpr int threads = 16, rounds = 50;
    std::latch start(threads);
    std::vector<std::vector<std::string>> problems(threads);
    std::vector<std::vector<std::int64_t>> row_ids(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < rounds; ++r) {
                auto done = db.write(insert_text, completion(t, std::to_string(t) + "-" + std::to_string(r)));
                if (!done) problems[t].push_back(done.error().text);
                else if (done->changes != 1) problems[t].push_back("changes " + std::to_string(done->changes));
                else row_ids[t].push_back(done->last_insert_id);
            }
        });
    }
    for (auto& t : pool) t.join();
    // each write answers the row id of its own row
    std::set<std::string> answered;
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(problems[t], std::vector<std::string>{}) << "writer " << t;
        for (std::size_t r = 0; r < row_ids[t].size(); ++r)
            answered.insert(std::to_string(row_ids[t][r]) + " " + std::to_string(t) + "-" + std::to_string(r));
    }
    const auto rows = testing::column_texts(db_file, "SELECT rowid || ' ' || time FROM history");
    EXPECT_EQ(answered.size(), std::size_t{threads * rounds});
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), answered);
    EXPECT_EQ(rows.size(), answered.size());
    EXPECT_EQ(db.writes_waiting(), 0u);
    EXPECT_EQ(db.open_connections(), db.idle_connections());
}

TEST_F(Writer, WritesArrivingDuringACommitAreCommittedTogether) {
    const auto outcomes = batch_behind_a_held_commit(db, {insert_text, completion(1, "first")},
                                                     {{insert_text, completion(2, "a")},
                                                      {insert_text, completion(3, "b")},
                                                      {insert_text, completion(4, "c")}});
    EXPECT_EQ(outcomes, (std::vector<std::string>{"stored", "stored", "stored", "stored"}));
    EXPECT_EQ(stored_times(), (std::vector<std::string>{"first", "a", "b", "c"}));
}

// One write of a batch fails; it alone is refused, whatever its failure undoes: the statement (ABORT),
// less than the statement (FAIL keeps what a trigger did before it: the savepoint takes that back too),
// or the whole transaction (ROLLBACK, after which the batch's other writes run again and are stored
// once). The trigger first writes to `side`, so that a write left half done shows there.
TEST_F(Writer, AFailingWriteIsRefusedAloneAndTheRestOfItsBatchIsStored) {
    const struct {
        const char* name;
        std::string schema;  // run before the batch; the failing write's time is 'bad'
        std::string failing_sql;
        std::string refusal;
    } cases[] = {
        {"RAISE(ABORT)", "CREATE TRIGGER refuse BEFORE INSERT ON history WHEN new.time = 'bad' BEGIN "
                         "INSERT INTO side VALUES ('half done'); SELECT RAISE(ABORT, 'marked row refused'); END;",
         insert_text, "marked row refused"},
        {"RAISE(FAIL)", "CREATE TRIGGER refuse BEFORE INSERT ON history WHEN new.time = 'bad' BEGIN "
                        "INSERT INTO side VALUES ('half done'); SELECT RAISE(FAIL, 'marked row refused'); END;",
         insert_text, "marked row refused"},
        {"RAISE(ROLLBACK)", "CREATE TRIGGER refuse BEFORE INSERT ON history WHEN new.time = 'bad' BEGIN "
                            "INSERT INTO side VALUES ('half done'); SELECT RAISE(ROLLBACK, 'marked row refused'); END;",
         insert_text, "marked row refused"},
        {"ON CONFLICT ROLLBACK", "DROP TABLE history; CREATE TABLE history (uid INTEGER, taskid INTEGER,"
                                 " time TEXT UNIQUE ON CONFLICT ROLLBACK, pointsGained INTEGER);"
                                 "INSERT INTO history VALUES (0, 0, 'bad', 0);",
         insert_text, "UNIQUE constraint failed: history.time"},
        {"CHECK", "DROP TABLE history; CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT,"
                  " pointsGained INTEGER CHECK (pointsGained >= 0));",
         insert_text, "CHECK constraint failed: pointsGained >= 0"},
        {"missing table", "", "INSERT INTO nowhere (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)",
         "no such table: nowhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::exec_sql(db_file, "DROP TABLE history; DROP TABLE side;"
                                   "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);"
                                   "CREATE TABLE side (note TEXT);" + c.schema);
        db_handle handle("sqlite3", db_file.string());
        const auto outcomes = batch_behind_a_held_commit(handle, {insert_text, completion(1, "first")},
                                                         {{insert_text, completion(2, "before")},
                                                          {c.failing_sql, completion(3, "bad", -1)},
                                                          {insert_text, completion(4, "after")}});
        EXPECT_EQ(outcomes, (std::vector<std::string>{"stored", "stored", c.refusal, "stored"}));
        auto times = stored_times();
        std::erase(times, "bad");  // the one that was there before the batch, for the unique column
        EXPECT_EQ(times, (std::vector<std::string>{"first", "before", "after"})) << "each stored once, the refused one not";
        EXPECT_EQ(testing::column_texts(db_file, "SELECT count(*) FROM side"), std::vector<std::string>{"0"});
    }
}

// A commit that fails (here a deferred foreign key that one write of the batch breaks: it shows only
// at COMMIT) refuses every write of the batch, and none of them is stored; the writer goes on.
TEST_F(Writer, AFailedCommitRefusesTheWholeBatchAndStoresNone) {
    testing::exec_sql(db_file, "DROP TABLE history; CREATE TABLE users (uid INTEGER PRIMARY KEY);"
                               "INSERT INTO users VALUES (1);"
                               "CREATE TABLE history (uid INTEGER REFERENCES users (uid) DEFERRABLE INITIALLY DEFERRED,"
                               " taskid INTEGER, time TEXT, pointsGained INTEGER);");
    // the service never enforces foreign keys; the test does, on the one connection the writer uses
    auto enforce = db.query("PRAGMA foreign_keys = ON");
    ASSERT_TRUE(enforce) << enforce.error().text;
    EXPECT_FALSE(enforce->next());
    ASSERT_EQ(db.open_connections(), 1u);

    const std::string refused = "FOREIGN KEY constraint failed";
    const auto outcomes = batch_behind_a_held_commit(db, {insert_text, completion(1, "first")},
                                                     {{insert_text, completion(1, "a")},
                                                      {insert_text, completion(99, "no such user")},
                                                      {insert_text, completion(1, "b")}});
    EXPECT_EQ(outcomes, (std::vector<std::string>{"stored", refused, refused, refused}));
    EXPECT_EQ(stored_times(), std::vector<std::string>{"first"});

    EXPECT_EQ(text_of(db.write(insert_text, completion(1, "later"))), "stored");
    EXPECT_EQ(stored_times(), (std::vector<std::string>{"first", "later"}));
}

// Another connection that holds the write lock is waited for (up to the busy timeout), not refused.
TEST_F(Writer, AnotherWritersLockIsWaitedFor) {
    tally::testing::held_lock other(db_file, tally::testing::held_lock::kind::write);
    std::string outcome;
    std::thread writing([&] { outcome = text_of(db.write(insert_text, completion(1, "mine"))); });
    ASSERT_TRUE(eventually([&] { return db.write_batches() == 1; }));
    other.let_go();
    writing.join();
    EXPECT_EQ(outcome, "stored");
    EXPECT_EQ(stored_times(), (std::vector<std::string>{"other", "mine"}));
}

TEST_F(Writer, ArgumentsAreCheckedPerWrite) {
    const auto outcomes = batch_behind_a_held_commit(db, {insert_text, completion(1, "first")},
                                                     {{insert_text, {std::int64_t{1}}},
                                                      {insert_text, completion(2, "second")}});
    EXPECT_EQ(outcomes, (std::vector<std::string>{"stored", "sql: expected 4 arguments, got 1", "stored"}));
    EXPECT_EQ(stored_times(), (std::vector<std::string>{"first", "second"}));
}

// A check sees what the writes before it in its batch stored, and refuses its own write alone: the
// statements of that write before the check are undone with it, the rest of the batch is stored.
TEST_F(Writer, ACheckRefusesItsWholeWriteAndSeesTheBatchBeforeIt) {
    std::vector<write_step> half_done = unless_taken(3, "a");
    half_done.insert(half_done.begin(), write_step{"INSERT INTO side VALUES ('half done')", {}});
    const auto outcomes = batch_behind_a_held_commit(db, {insert_text, completion(1, "first")},
                                                     {{insert_text, completion(2, "a")},
                                                      {"", {}, half_done},
                                                      {"", {}, unless_taken(4, "b")},
                                                      {"", {}, unless_taken(5, "first")}});
    EXPECT_EQ(outcomes, (std::vector<std::string>{"stored", "stored", "refused: taken", "stored", "refused: taken"}));
    EXPECT_EQ(stored_times(), (std::vector<std::string>{"first", "a", "b"}));
    EXPECT_EQ(testing::column_texts(db_file, "SELECT count(*) FROM side"), std::vector<std::string>{"0"});
    // a check that yields no row or NULL lets the write through
    EXPECT_EQ(text_of(db.write_steps({{"SELECT NULL", {}, true}, {insert_text, completion(6, "c")}})), "stored");
    EXPECT_EQ(text_of(db.write_steps({{"SELECT 1 WHERE 0", {}, true}, {insert_text, completion(7, "d")}})), "stored");
    EXPECT_EQ(text_of(db.write_steps({{"SELECT 42", {}, true}, {insert_text, completion(8, "e")}})), "refused: 42");
}

// The steps of a write are stored together or not at all; a check that fails is the write's error.
TEST_F(Writer, AFailingStepFailsItsWholeWrite) {
    const struct {
        std::vector<write_step> steps;
        std::string outcome;
    } cases[] = {
        {{{insert_text, completion(1, "one")}, {"INSERT INTO nowhere VALUES (1)", {}}}, "no such table: nowhere"},
        {{{insert_text, completion(1, "one")}, {"SELECT json('{')", {}, true}}, "malformed JSON"},
        {{{"SELECT count(*) FROM nowhere", {}, true}, {insert_text, completion(1, "one")}}, "no such table: nowhere"},
        {{{insert_text, completion(1, "one")}, {insert_text, {std::int64_t{1}}}}, "sql: expected 4 arguments, got 1"},
        {{{insert_text, completion(1, "one")}, {"SELECT ?", {}, true}}, "sql: expected 1 arguments, got 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(db.write_steps(c.steps)), c.outcome);
        EXPECT_EQ(stored_times(), std::vector<std::string>{});
    }
    const auto both = db.write_steps({{insert_text, completion(1, "one")}, {insert_text, completion(2, "two")}});
    ASSERT_TRUE(both) << both.error().text;
    EXPECT_EQ(both->last.changes, 1);
    EXPECT_EQ(stored_times(), (std::vector<std::string>{"one", "two"}));
}

// Many threads claim the same times at once: each time is stored once, however the writes fall into
// batches, because no write comes between a check and its insert.
TEST_F(Writer, ChecksOfManyThreadsAtOnceAreNeverOverrun) {
    constexpr int threads = 16, times = 40;
    std::latch start(threads);
    std::vector<int> stored(threads, 0), refused(threads, 0), failed(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < times; ++r) {
                const std::string outcome = text_of(db.write_steps(unless_taken(t, "time " + std::to_string(r))));
                (outcome == "stored" ? stored : outcome == "refused: taken" ? refused : failed)[t] += 1;
            }
        });
    }
    for (auto& t : pool) t.join();
    int total_stored = 0;
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failed[t], 0) << "writer " << t;
        EXPECT_EQ(stored[t] + refused[t], times) << "writer " << t;
        total_stored += stored[t];
    }
    EXPECT_EQ(total_stored, times);
    EXPECT_EQ(testing::column_texts(db_file, "SELECT count(DISTINCT time) || ' ' || count(*) FROM history"),
              std::vector<std::string>{std::to_string(times) + " " + std::to_string(times)});
}

}  // namespace
}  // namespace tally::store
