// The listings' kept replies: GET /getTasks and GET /getHistory answer from the reply they kept while
// the database file is unchanged, and every reply is what a fresh read gives (a service just started
// on the same file), after writes of the service, of another process and of tally-admin, a schema
// change, an unreadable row and a missing table; and no reply is ever kept across a write, with
// writes from two processes and reads at once.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/process.hpp"
#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

std::string completion(long uid, long tid, std::string_view time) {
    return "{\"uid\": " + std::to_string(uid) + ", \"tid\": " + std::to_string(tid) + ", \"time\": \"" + std::string(time) +
           "\", \"pointsGained\": 5}";
}

// How many records a listing's text holds.
std::size_t records_in(std::string_view body, std::string_view key = "\"uid\": ") {
    std::size_t n = 0;
    for (std::size_t at = body.find(key); at != std::string_view::npos; at = body.find(key, at + 1)) ++n;
    return n;
}

// The request log lines of `path` in `out`, without their time and latency.
std::vector<std::string> logged(const std::string& out, std::string_view path) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"" + std::string(path) + "\"") == std::string::npos) continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '|');) fields.push_back(field);
        if (fields.size() < 5) continue;
        lines.push_back(fields[1] + "|" + fields[3] + "|" + fields[4]);
    }
    return lines;
}

// Runs `sql` as another writer of the file, waiting for the service's reads as tally-admin does.
void write_as_another_process(const std::filesystem::path& db_file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    const std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message << " in " << sql;
}

// Two long replies compared without the diff that EXPECT_EQ would print (it is quadratic in their size).
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << got.size() << " bytes for " << want.size() << ", first different at " << at
                                         << ": " << got.substr(at > 40 ? at - 40 : 0, 120) << "\n  wanted: "
                                         << want.substr(at > 40 ? at - 40 : 0, 120);
}

class KeptReplies : public ::testing::Test {
protected:
    void start() { svc = std::make_unique<service>(wd.dir.path()); }
    workdir wd;
    std::unique_ptr<service> svc;
};

// After each change, the running service answers twice (the second time from what it kept, when it
// kept the first) and a service started afresh on the same file answers once: the three replies are
// the same bytes, and so are the two log lines of the running service.
TEST_F(KeptReplies, EveryReplyIsWhatAFreshReadGives) {
    run_sql(wd.db_file(), "INSERT INTO activities (name, points) VALUES ('Dishes', 5);"
                          "INSERT INTO history VALUES (1, 1, 'before', 5);");
    start();
    const struct {
        const char* what;
        std::function<void()> change;
        int tasks_status, history_status;
    } steps[] = {
        {"nothing yet", [] {}, 200, 200},
        {"the service adds a task", [&] { ASSERT_EQ(status_of(post("/addTask", R"({"name": "Laundry", "points": 7})")), 200); }, 200, 200},
        {"the service records a completion", [&] { ASSERT_EQ(status_of(post("/completeTask", completion(2, 2, "by the service"))), 200); }, 200, 200},
        {"another process writes", [&] { run_sql(wd.db_file(), "INSERT INTO history VALUES (3, 1, 'by another process', 5);"); }, 200, 200},
        {"tally-admin adds a task", [&] {
             const program_result added = run_program({admin_binary().string(), "add-task", "Sweep", "3"}, wd.dir.path());
             ASSERT_EQ(added.status, 0) << added.err;
         }, 200, 200},
        {"a column is added", [&] { run_sql(wd.db_file(), "ALTER TABLE activities ADD COLUMN note TEXT;"); }, 404, 200},
        {"the column goes again", [&] { run_sql(wd.db_file(), "ALTER TABLE activities DROP COLUMN note;"); }, 200, 200},
        {"a row that cannot be read", [&] { run_sql(wd.db_file(), "INSERT INTO history VALUES (4, 1, 'x', 'five');"); }, 200, 404},
        {"the table goes", [&] { run_sql(wd.db_file(), "DROP TABLE history;"); }, 200, 500},
        {"the table is back", [&] {
             run_sql(wd.db_file(), "CREATE TABLE history (uid INTEGER NOT NULL, taskid INTEGER NOT NULL, time TEXT NOT NULL,"
                                   " pointsGained INTEGER NOT NULL); INSERT INTO history VALUES (5, 2, 'again', 7);");
         }, 200, 200},
    };
    for (const auto& step : steps) {
        step.change();
        for (const auto& [path, status] : {std::pair{"/getTasks", step.tasks_status}, std::pair{"/getHistory", step.history_status}}) {
            const std::size_t lines_before = logged(svc->out(), path).size();
            const std::string first = mask_date(get(path));
            const std::string again = mask_date(get(path));
            EXPECT_EQ(status_of(first), status) << step.what << ", " << path << ":\n" << first;
            EXPECT_EQ(again, first) << step.what << ", " << path;
            std::vector<std::string> lines;
            for (int tries = 0; tries < 100 && lines.size() < lines_before + 2; ++tries) {
                lines = logged(svc->out(), path);
                if (lines.size() < lines_before + 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_EQ(lines.size(), lines_before + 2) << svc->out();
            EXPECT_EQ(lines[lines_before + 1], lines[lines_before]) << step.what << ", " << path;

            svc.reset();
            start();
            EXPECT_EQ(mask_date(get(path)), first) << step.what << ", " << path << ": a fresh read gives";
        }
    }
    // a listing that raised was never kept: each request reads, and each leaves its recovery report
    run_sql(wd.db_file(), "DROP TABLE history;");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(status_of(get("/getHistory")), 500);
    std::string err = svc->wait_err("no such table: history");
    for (int tries = 0; tries < 100 && records_in(err, "no such table: history") < 3; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        err = svc->err();
    }
    EXPECT_EQ(records_in(err, "no such table: history"), 3u) << err;
}

// A history longer than a piece goes out in pieces and is kept as it went out: what several clients
// read at once after a change, and again, is what a service started afresh gives.
TEST_F(KeptReplies, ALongHistoryIsKeptAsItWasSentInPieces) {
    run_sql(wd.db_file(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9000) "
                          "INSERT INTO history SELECT i % 20, i % 50, 'a time of a completion ' || i, i FROM n;");
    start();
    const auto read_at_once = [&] {
        std::vector<std::string> bodies(6);
        std::vector<std::thread> readers;
        for (std::size_t r = 0; r < bodies.size(); ++r) readers.emplace_back([&, r] { bodies[r] = mask_date(get("/getHistory")); });
        for (auto& t : readers) t.join();
        return bodies;
    };
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            ASSERT_EQ(status_of(post("/completeTask", completion(1, 1, "one more"))), 200);
        }
        const std::vector<std::string> first = read_at_once();
        const std::vector<std::string> again = read_at_once();
        ASSERT_GT(body_of(first[0]).size(), 1024u * 1024u) << "longer than a piece";
        EXPECT_EQ(records_in(body_of(first[0])), 9000u + static_cast<std::size_t>(round));
        for (const auto& body : first) EXPECT_TRUE(same_bytes(body, first[0])) << "round " << round;
        for (const auto& body : again) EXPECT_TRUE(same_bytes(body, first[0])) << "round " << round;
        svc.reset();
        start();
        EXPECT_TRUE(same_bytes(mask_date(get("/getHistory")), first[0])) << "round " << round << ": a fresh read gives";
    }
}

// Writes of the service and of this process (another writer of the file) while readers ask again and
// again: every reply holds every completion that was stored before its request was sent, and the
// reply right after each write holds exactly the rows written so far.
TEST_F(KeptReplies, NoReplyIsKeptAcrossAWrite) {
    start();
    constexpr int writes = 300;
    std::atomic<int> stored{0};
    std::atomic<bool> done{false};
    std::atomic<int> stale{0}, read_count{0}, bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            connection c;
            while (!done) {
                const int at_least = stored.load();
                c.send("GET /getHistory HTTP/1.1\r\nHost: localhost\r\n\r\n");
                const std::string reply = c.read_reply();
                if (status_of(reply) != 200) {
                    ++bad;
                    continue;
                }
                if (records_in(body_of(reply)) < static_cast<std::size_t>(at_least)) ++stale;
                ++read_count;
            }
        });
    }
    const auto write_and_read = [&] {
        for (int i = 1; i <= writes; ++i) {
            const std::string time = "w" + std::to_string(i);
            if (i % 2 == 1) {
                ASSERT_EQ(status_of(post("/completeTask", completion(1, i, time))), 200);
            } else {
                write_as_another_process(wd.db_file(), "INSERT INTO history VALUES (2, " + std::to_string(i) + ", '" + time + "', 5);");
            }
            stored = i;
            const std::string body = body_of(get("/getHistory"));
            ASSERT_EQ(records_in(body), static_cast<std::size_t>(i)) << "after write " << i;
            ASSERT_NE(body.find("\"time\": \"" + time + "\""), std::string::npos) << "after write " << i;
        }
    };
    write_and_read();
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(stale.load(), 0) << "of " << read_count.load() << " replies";
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(read_count.load(), writes) << "the readers ran beside the writes";
}

}  // namespace
}  // namespace tally::testing
