// The completion history over a real database: POST /completeTask and GET /getHistory.

#include <gtest/gtest.h>

#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

// Sends completions to a running service over HTTP and compares the replies, often whole, with
// JSON text built here by hand. entry_text renders one completion at a given indent and
// history_text wraps such entries in the listing, so field order and spacing are checked along
// with the values. A test calls start() before its first request; those that need another table
// reshape the database file with SQL before that.
std::string entry_text(std::string_view indent, long uid, long tid, std::string_view time, long points) {
    std::string in(indent);
    return in + "{\n" + in + "    \"uid\": " + std::to_string(uid) + ",\n" + in + "    \"tid\": " + std::to_string(tid) +
           ",\n" + in + "    \"time\": \"" + std::string(time) + "\",\n" + in + "    \"pointsGained\": " +
           std::to_string(points) + "\n" + in + "}";
}

// The entries must come already indented by eight spaces, since they are joined as they stand. An
// empty history is null, not [], and the last entry alone goes without a comma.
std::string history_text(const std::vector<std::string>& entries) {
    if (entries.empty()) return "{\n    \"history\": null\n}";
    std::string out = "{\n    \"history\": [\n";
    for (std::size_t i = 0; i < entries.size(); ++i) out += entries[i] + (i + 1 < entries.size() ? ",\n" : "\n");
    return out + "    ]\n}";
}

class History : public ::testing::Test {
protected:
    // Declared before svc so that it is destroyed after it: members go in reverse order.
    workdir wd;
    std::unique_ptr<service> svc;
    // Kept out of SetUp so that a test can change the tables before the service runs.
    void start() { svc = std::make_unique<service>(wd.dir.path()); }
};

TEST_F(History, CompletionsReadBackWithTheSameValues) {
    start();
    EXPECT_EQ(body_of(get("/getHistory")), "{\n    \"history\": null\n}");
    struct row {
        std::string body;
        long uid, tid;
        std::string time;
        long points;
    };
    // An empty object and null both bind as zero values and are stored, "UID" fills uid, and time
    // is free text, so none of these bodies is refused.
    const std::vector<row> posts = {
        {R"({"uid": 3, "tid": 7, "time": "2026-12-20T10:00:00.000Z", "pointsGained": 15})", 3, 7,
         "2026-12-20T10:00:00.000Z", 15},
        {R"({"uid": 3, "tid": 7, "time": "2026-12-20T10:00:00.000Z", "pointsGained": 15})", 3, 7,
         "2026-12-20T10:00:00.000Z", 15},  // the same completion twice is two rows
        {"{}", 0, 0, "", 0},
        {"null", 0, 0, "", 0},
        {R"({"UID": 99, "tid": 12345, "time": "yesterday, after lunch", "pointsGained": -2})", 99, 12345,
         "yesterday, after lunch", -2},
    };
    std::vector<std::string> listed;
    for (const row& r : posts) {
        std::string reply = post("/completeTask", r.body);
        EXPECT_EQ(status_of(reply), 200) << reply;
        EXPECT_EQ(header_of(reply, "Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(body_of(reply), entry_text("", r.uid, r.tid, r.time, r.points)) << r.body;
        // The reply has the entry at the margin and the listing has it eight spaces in, so it is
        // rendered twice.
        listed.push_back(entry_text("        ", r.uid, r.tid, r.time, r.points));
    }
    EXPECT_EQ(body_of(get("/getHistory")), history_text(listed));
}

TEST_F(History, BodiesThatDoNotBindAnswer400) {
    start();
    struct row {
        std::string body;
        std::string echo;
    };
    // The echo shows what was bound despite the error: with tid sent as the string "7", tid stays
    // 0 while uid 4, time "t" and 2 points are filled in.
    const std::vector<row> cases = {
        {"", entry_text("", 0, 0, "", 0)},
        {"{", entry_text("", 0, 0, "", 0)},
        {R"({"uid": 4, "tid": "7", "time": "t", "pointsGained": 2})", entry_text("", 4, 0, "t", 2)},
        {R"({"uid": 4, "time": 12})", entry_text("", 4, 0, "", 0)},
    };
    for (const row& r : cases) {
        std::string reply = post("/completeTask", r.body);
        EXPECT_EQ(status_of(reply), 400) << r.body;
        EXPECT_EQ(header_of(reply, "Content-Type"), "text/plain; charset=utf-8") << r.body;
        EXPECT_EQ(body_of(reply), r.echo) << r.body;
    }
    EXPECT_EQ(body_of(get("/getHistory")), "{\n    \"history\": null\n}");
}

TEST_F(History, UnreadableRowsAnswer404WithTheRowsBefore) {
    // The rebuilt table puts no constraint on time, so the fourth row can hold the NULL that the
    // listing fails on.
    run_sql(wd.db_file(), "DROP TABLE history; CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);"
                          "INSERT INTO history VALUES (1, 1, 'a', 1), (2, 2, 'b', 2), (3, 3, 'c', 3), (4, 4, NULL, 4);");
    start();
    std::string reply = get("/getHistory");
    EXPECT_EQ(status_of(reply), 404);
    // The rows read before the failure come back as a bare array, four spaces in, without the
    // "history" wrapper.
    EXPECT_EQ(body_of(reply), "[\n" + entry_text("    ", 1, 1, "a", 1) + ",\n" + entry_text("    ", 2, 2, "b", 2) + ",\n" +
                                  entry_text("    ", 3, 3, "c", 3) + "\n]");
    // Now the very first row fails, so there is nothing before it and the body is null.
    run_sql(wd.db_file(), "UPDATE history SET time = NULL WHERE uid = 1;");
    reply = get("/getHistory");
    EXPECT_EQ(status_of(reply), 404);
    EXPECT_EQ(body_of(reply), "null");
}

TEST_F(History, AFifthColumnMakesEveryRowUnreadable) {
    run_sql(wd.db_file(), "DROP TABLE history; CREATE TABLE history (id INTEGER PRIMARY KEY, uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);");
    start();
    // The insert still works with the extra column; only reading the row back fails.
    EXPECT_EQ(status_of(post("/completeTask", R"({"uid": 1, "tid": 2, "time": "t", "pointsGained": 3})")), 200);
    std::string reply = get("/getHistory");
    EXPECT_EQ(status_of(reply), 404);
    EXPECT_EQ(body_of(reply), "null");
}

// Idempotency keys are the sessions' alone: the open service stores what it is sent, as often as it
// is sent, whatever the key says.
TEST_F(History, AnIdempotencyKeyChangesNothingWithoutSessions) {
    start();
    const std::string body = R"({"uid": 1, "tid": 2, "time": "t", "pointsGained": 3})";
    const std::string plain = mask_date(post("/completeTask", body));
    // The first key comes twice, so a service that honoured keys would store one row fewer.
    for (std::string_view key : {"0b9e4c1a-5f2d-4e8b-9a61-3c7d2e1f0a4b", "0b9e4c1a-5f2d-4e8b-9a61-3c7d2e1f0a4b", "not a uuid"})
        EXPECT_EQ(mask_date(post("/completeTask", body, "Idempotency-Key: " + std::string(key) + "\r\n")), plain) << key;
    EXPECT_EQ(mask_date(post("/completeTask", "{", "Idempotency-Key: x\r\n")), mask_date(post("/completeTask", "{")));
    const std::string entry = entry_text("        ", 1, 2, "t", 3);
    // One entry from the post without a key and three from the loop; the "{" bodies add none.
    EXPECT_EQ(body_of(get("/getHistory")), history_text({entry, entry, entry, entry}));
}

TEST_F(History, MissingTableFailsTheListingAndRefusesTheInsert) {
    run_sql(wd.db_file(), "DROP TABLE history;");
    start();
    EXPECT_EQ(mask_date(get("/getHistory")), "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
    EXPECT_EQ(mask_date(post("/completeTask", "{}")), "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n");
    // Neither reply names the cause, so it is looked for in the service's error output.
    EXPECT_NE(svc->wait_err("no such table: history").find("no such table: history"), std::string::npos);
}

}  // namespace
}  // namespace tally::testing
