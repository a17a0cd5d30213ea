// Writes under load and under faults, over a real database file that other processes (this test)
// lock, replace and make read-only: concurrent completions all answered 200 and stored; one refused
// completion answered 304 alone; a commit that cannot happen answered 304 to its whole batch; another
// process's lock waited for; a database file replaced by a restore picked up at once; a read-only
// spell that ends as soon as the file may be written again; a failed write reported on standard error.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/held_lock.hpp"
#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string completion(long uid, long tid, std::string_view time) {
    return R"({"uid": )" + std::to_string(uid) + R"(, "tid": )" + std::to_string(tid) + R"(, "time": ")" +
           std::string(time) + R"(", "pointsGained": 5})";
}

std::string post_request(std::string_view target, std::string_view body) {
    return "POST " + std::string(target) + " HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The first column of every row of `sql` on `file`, as text, read by a connection of the test's own.
std::vector<std::string> rows_of(const fs::path& file, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        out.emplace_back(text ? text : "NULL");
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

// Posts `body` to `target` from `writers` clients at once, each on a connection of its own, `rounds`
// times in a row; `body_of(writer, round)` makes each body. Gives every reply's status, by writer.
std::vector<std::vector<int>> post_at_once(int writers, int rounds, std::string_view target,
                                           const std::function<std::string(int, int)>& body_for) {
    std::vector<std::vector<int>> statuses(writers);
    std::latch start(writers);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            connection c;
            start.arrive_and_wait();
            for (int r = 0; r < rounds; ++r) {
                c.send(post_request(target, body_for(w, r)));
                statuses[w].push_back(status_of(c.read_reply()));
            }
        });
    }
    for (auto& t : threads) t.join();
    return statuses;
}

std::size_t count_other_than(const std::vector<std::vector<int>>& statuses, int wanted) {
    std::size_t n = 0;
    for (const auto& per_writer : statuses)
        for (int s : per_writer) n += s != wanted;
    return n;
}

class Writes : public ::testing::Test {
protected:
    workdir wd;
    std::unique_ptr<service> svc;
    void start() { svc = std::make_unique<service>(wd.dir.path()); }
};

TEST_F(Writes, SixtyFourWritersOfFiftyCompletionsEachAreAllAnswered200AndStored) {
    start();
    constexpr int writers = 64, rounds = 50;
    const auto statuses = post_at_once(writers, rounds, "/completeTask", [](int w, int r) {
        return completion(w, r, "w" + std::to_string(w) + "-" + std::to_string(r));
    });
    EXPECT_EQ(count_other_than(statuses, 200), 0u);
    EXPECT_EQ(rows_of(wd.db_file(), "SELECT count(*) FROM history"), std::vector<std::string>{"3200"});
    EXPECT_EQ(rows_of(wd.db_file(), "SELECT count(*) FROM history WHERE time = 'w' || uid || '-' || taskid"),
              std::vector<std::string>{"3200"});
    EXPECT_EQ(rows_of(wd.db_file(), "SELECT count(DISTINCT time) FROM history"), std::vector<std::string>{"3200"});
}

// Completions sent while a commit is held back queue up and go in together; the one that a trigger of
// the database refuses answers 304, and only it is missing.
TEST_F(Writes, ARefusedCompletionAnswers304AloneAndTheOthersAreStored) {
    run_sql(wd.db_file(), "CREATE TRIGGER refuse BEFORE INSERT ON history WHEN new.time = 'refuse me' BEGIN "
                          "SELECT RAISE(ABORT, 'refused'); END;");
    start();
    ASSERT_EQ(status_of(post("/completeTask", completion(1, 1, "warm-up"))), 200);
    const std::vector<std::string> times = {"held", "a", "b", "refuse me", "c", "d"};
    std::vector<std::unique_ptr<connection>> clients;
    {
        held_lock reader(wd.db_file(), held_lock::kind::read);
        for (std::size_t i = 0; i < times.size(); ++i) {
            clients.push_back(std::make_unique<connection>());
            clients.back()->send(post_request("/completeTask", completion(2, static_cast<long>(i), times[i])));
            if (i == 0) std::this_thread::sleep_for(200ms);  // the first one waits at its commit
        }
        std::this_thread::sleep_for(200ms);  // the others queue behind it
    }
    std::vector<std::string> replies;
    for (auto& c : clients) replies.push_back(mask_date(c->read_reply()));
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (times[i] == "refuse me") {
            EXPECT_EQ(replies[i], "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n");
        } else {
            EXPECT_EQ(status_of(replies[i]), 200) << replies[i];
            EXPECT_EQ(body_of(replies[i]), "{\n    \"uid\": 2,\n    \"tid\": " + std::to_string(i) +
                                               ",\n    \"time\": \"" + times[i] + "\",\n    \"pointsGained\": 5\n}");
        }
    }
    EXPECT_EQ(rows_of(wd.db_file(), "SELECT time FROM history WHERE uid = 2 ORDER BY taskid"),
              (std::vector<std::string>{"held", "a", "b", "c", "d"}));
}

// A write that fails leaves a line on standard error naming the store's error and the statement (not
// the values), at most one a second, which counts the failures held back since the line before; the
// reply stays 304. With the disk full, every completion used to answer 304 and nothing said why.
TEST_F(Writes, AFailedWriteIsReportedOnStandardErrorOnceASecond) {
    run_sql(wd.db_file(), "CREATE TRIGGER full BEFORE INSERT ON history WHEN new.time LIKE 'full%' BEGIN "
                          "SELECT RAISE(ABORT, 'database or disk is full'); END;");
    start();
    const std::string not_modified = "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n";
    const std::string statement = "INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)";
    auto report_lines = [&] {
        std::vector<std::string> lines;
        std::istringstream err(svc->err());
        for (std::string l; std::getline(err, l);) lines.push_back(l);
        return lines;
    };
    const auto first_at = std::chrono::steady_clock::now();
    EXPECT_EQ(mask_date(post("/completeTask", completion(1, 1, "full 1"))), not_modified);
    svc->wait_err("\n");
    for (int i = 2; i <= 4; ++i) EXPECT_EQ(mask_date(post("/completeTask", completion(1, i, "full"))), not_modified);
    ASSERT_LT(std::chrono::steady_clock::now() - first_at, 900ms) << "too slow to show the throttle";
    std::vector<std::string> lines = report_lines();
    ASSERT_EQ(lines.size(), 1u) << svc->err();
    const std::regex dated("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, dated)) << lines[0];
    EXPECT_EQ(m[1].str(), "store: write failed: database or disk is full, in " + statement);
    EXPECT_EQ(lines[0].find("full 1"), std::string::npos) << "a value was logged";

    // a second later, the next failure's line counts itself and the three held back
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(mask_date(post("/completeTask", completion(1, 5, "full"))), not_modified);
    svc->wait_err("since the last report");
    lines = report_lines();
    ASSERT_EQ(lines.size(), 2u) << svc->err();
    ASSERT_TRUE(std::regex_match(lines[1], m, dated)) << lines[1];
    EXPECT_EQ(m[1].str(), "store: write failed: database or disk is full, in " + statement +
                              "; 4 failed writes since the last report");
    // a write that is stored leaves nothing
    EXPECT_EQ(status_of(post("/completeTask", completion(1, 6, "fine"))), 200);
    EXPECT_EQ(report_lines().size(), 2u) << svc->err();
}

// Another process holds a read of the file past the service's 5,000 ms wait: the commit that waits for
// it fails, and every completion of that batch answers 304 with nothing stored. Then all is well.
TEST_F(Writes, ACommitThatCannotHappenAnswers304ToTheWholeBatchAndStoresNothing) {
    start();
    ASSERT_EQ(status_of(post("/completeTask", completion(1, 1, "warm-up"))), 200);
    std::vector<std::unique_ptr<connection>> clients;
    std::vector<std::string> replies;
    {
        held_lock reader(wd.db_file(), held_lock::kind::read);
        for (int i = 0; i < 5; ++i) {
            clients.push_back(std::make_unique<connection>());
            clients.back()->send(post_request("/completeTask", completion(3, i, "locked out")));
            if (i == 0) std::this_thread::sleep_for(200ms);  // a batch of one, then a batch of four
        }
        for (auto& c : clients) replies.push_back(mask_date(c->read_reply()));
    }
    for (const std::string& reply : replies) EXPECT_EQ(reply, "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n");
    EXPECT_EQ(rows_of(wd.db_file(), "SELECT count(*) FROM history WHERE uid = 3"), std::vector<std::string>{"0"});
    EXPECT_EQ(status_of(post("/completeTask", completion(3, 9, "afterwards"))), 200);
    EXPECT_EQ(rows_of(wd.db_file(), "SELECT time FROM history WHERE uid = 3"), std::vector<std::string>{"afterwards"});
}

// Another process writing (as the sqlite3 shell or tally-admin would) is waited for, on both routes
// that insert.
TEST_F(Writes, AnotherProcesssWriteLockIsWaitedFor) {
    start();
    const struct {
        const char* target;
        std::string body;
        const char* stored_sql;
    } cases[] = {
        {"/completeTask", completion(4, 4, "after the lock"), "SELECT time FROM history WHERE uid = 4"},
        {"/addTask", R"({"name": "after the lock", "points": 3})", "SELECT name FROM activities"},
    };
    for (const auto& c : cases) {
        held_lock writer(wd.db_file(), held_lock::kind::write);
        connection client;
        client.send(post_request(c.target, c.body));
        std::this_thread::sleep_for(300ms);
        writer.let_go();
        EXPECT_EQ(status_of(client.read_reply()), 200) << c.target;
        EXPECT_EQ(rows_of(wd.db_file(), c.stored_sql), std::vector<std::string>{"after the lock"}) << c.target;
    }
    EXPECT_EQ(rows_of(wd.db_file(), "SELECT count(*) FROM history WHERE time = 'other'"), std::vector<std::string>{"2"});
}

// The number of the service's descriptors on a database file that is no longer at its path.
std::size_t descriptors_on_unlinked(pid_t pid, const fs::path& file) {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(entry.path(), link_ec).string() == fs::canonical(file).string() + " (deleted)") ++count;
    }
    return count;
}

// A restore moves another database file over the service's: the next operations see the restored
// file, every completion answered 200 is in it, and no connection stays on the old file (where its
// writes would be lost and whose journal would share the new file's name).
TEST_F(Writes, ADatabaseFileReplacedByARestoreIsPickedUpAtOnce) {
    start();
    // several connections idle on the old file
    const auto warm = post_at_once(8, 5, "/completeTask", [](int w, int r) { return completion(w, r, "old"); });
    ASSERT_EQ(count_other_than(warm, 200), 0u);
    ASSERT_EQ(status_of(get("/getHistory")), 200);

    const fs::path restored = wd / "database/restored.db";
    run_sql(restored, shipped_schema() + "INSERT INTO history VALUES (9, 9, 'restored', 9);");
    ASSERT_EQ(std::rename(restored.c_str(), wd.db_file().c_str()), 0);

    EXPECT_EQ(body_of(get("/getHistory")),
              "{\n    \"history\": [\n        {\n            \"uid\": 9,\n            \"tid\": 9,\n"
              "            \"time\": \"restored\",\n            \"pointsGained\": 9\n        }\n    ]\n}");
    const auto statuses = post_at_once(32, 5, "/completeTask", [](int w, int r) {
        return completion(w, r, "new" + std::to_string(w) + "-" + std::to_string(r));
    });
    EXPECT_EQ(count_other_than(statuses, 200), 0u);
    EXPECT_EQ(rows_of(wd.db_file(), "SELECT count(*) FROM history WHERE time LIKE 'new%'"), std::vector<std::string>{"160"});
    EXPECT_EQ(rows_of(wd.db_file(), "SELECT count(*) FROM history WHERE time = 'old'"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows_of(wd.db_file(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(descriptors_on_unlinked(svc->pid(), wd.db_file()), 0u);
    EXPECT_FALSE(fs::exists(wd / "database/data.db-journal"));
}

// The file and its directory are made read-only for a while (the service runs as a user that
// permissions bind): writes answer 304 meanwhile and reads go on; once they may be written again,
// writes work at once, sequential and concurrent, without a restart. The first spell begins before
// the service has a connection, so every connection it sets up meanwhile opens read-only; the second
// meets connections that opened read-write.
TEST_F(Writes, AReadOnlySpellEndsAsSoonAsTheFileMayBeWritten) {
    constexpr uid_t nobody = 65534;
    constexpr gid_t nogroup = 65534;
    service::options as_user;
    if (::geteuid() == 0) {
        if (!can_run_as(nobody, nogroup)) GTEST_SKIP() << "cannot start the service as uid 65534: root would ignore permissions";
        give_tree(wd.dir.path(), nobody, nogroup);
        as_user.user = {nobody, nogroup};
    }
    const auto writable = [&](bool may_write) {
        const auto how = may_write ? fs::perm_options::add : fs::perm_options::remove;
        fs::permissions(wd.db_file(), fs::perms::owner_write, how);
        fs::permissions(wd / "database", fs::perms::owner_write, how);
    };
    const std::string not_modified = "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n";

    writable(false);
    svc = std::make_unique<service>(wd.dir.path(), as_user);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mask_date(post("/completeTask", completion(1, 2, "during"))), not_modified);
    // reads at once, so that several connections are set up during the spell
    std::vector<std::thread> readers;
    std::atomic<int> read_ok{0};
    for (int i = 0; i < 8; ++i) readers.emplace_back([&] { read_ok += status_of(get("/getHistory")) == 200; });
    for (auto& t : readers) t.join();
    EXPECT_EQ(read_ok.load(), 8);

    writable(true);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(status_of(post("/completeTask", completion(1, 3, "after"))), 200) << i;
    const auto statuses = post_at_once(32, 2, "/completeTask", [](int w, int r) {
        return completion(100 + w, r, "after, at once");
    });
    EXPECT_EQ(count_other_than(statuses, 200), 0u);

    writable(false);
    EXPECT_EQ(mask_date(post("/completeTask", completion(1, 4, "during the second"))), not_modified);
    EXPECT_EQ(status_of(get("/getHistory")), 200);
    writable(true);
    EXPECT_EQ(status_of(post("/completeTask", completion(1, 5, "after the second"))), 200);

    EXPECT_EQ(rows_of(wd.db_file(), "SELECT time || ' ' || count(*) FROM history GROUP BY time ORDER BY time"),
              (std::vector<std::string>{"after 10", "after the second 1", "after, at once 64"}));
}

// The empty file that the service makes when it starts without one stays empty, whatever is asked:
// a write that finds no table stores nothing, and its transaction leaves no header behind.
TEST(EmptyFile, EveryRouteRunOnceLeavesItEmpty) {
    workdir wd;
    fs::remove(wd.db_file());
    service svc(wd.dir.path());
    const struct {
        std::string request;
        int status;
    } routes[] = {
        {post_request("/login", R"({"name": "ann", "password": "pw"})"), 500},
        {post_request("/completeTask", completion(1, 1, "2024-01-01T10:00:00Z")), 304},
        {post_request("/addTask", R"({"name": "Dishes", "points": 5})"), 304},
        {"GET /getTasks HTTP/1.1\r\nHost: localhost:8080\r\n\r\n", 500},
        {"GET /getHistory HTTP/1.1\r\nHost: localhost:8080\r\n\r\n", 500},
        {"GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n", 200},
        {"GET /scripts/app.js HTTP/1.1\r\nHost: localhost:8080\r\n\r\n", 200},
        {"HEAD /frontend/ HTTP/1.1\r\nHost: localhost:8080\r\n\r\n", 200},
        {"GET /unknown HTTP/1.1\r\nHost: localhost:8080\r\n\r\n", 404},
    };
    for (const auto& r : routes) {
        const bool head = r.request.starts_with("HEAD");
        EXPECT_EQ(status_of(send_request(r.request, head)), r.status) << r.request.substr(0, r.request.find('\r'));
    }
    ASSERT_TRUE(fs::exists(wd.db_file())) << "the first store operation makes the file";
    EXPECT_EQ(fs::file_size(wd.db_file()), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(wd.db_file().parent_path()), fs::directory_iterator()), 1)
        << "no journal is left beside it";
}

}  // namespace
}  // namespace tally::testing
