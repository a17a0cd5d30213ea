// The task catalogue over a real database: GET /getTasks and POST /addTask.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

// Runs the two catalogue routes against a live service and compares whole replies as text, so
// header order, spacing and indentation are all part of what is checked. A test first shapes the
// SQLite file in its own working directory where it needs a special table, then calls start(),
// then sends requests; some change the table again while the service runs, to see that the next
// request notices. The helpers below build the expected text, and mask_date replaces the one
// header that varies from run to run. Refused inserts, failed listings and unreadable rows each
// have their own status: 304, 500 and 404.
std::string json_reply(int status, std::string_view reason, std::string_view body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nContent-Type: application/json; charset=utf-8\r\nDate: <date>\r\n\r\n" +
           std::string(body);
}

// A failed binding commits 400 before the JSON reply sets its type, so the body is labelled by sniffing.
std::string bad_request_reply(std::string_view body) {
    return "HTTP/1.1 400 Bad Request\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nDate: <date>\r\n\r\n" + std::string(body);
}

// The name is pasted in as given, so a caller must pass it already escaped for JSON. The
// indentation is that of an object standing alone; tasks inside a listing sit deeper and are
// spelled out where they are needed.
std::string task_text(long tid, std::string_view name, long points) {
    return "{\n    \"tid\": " + std::to_string(tid) + ",\n    \"name\": \"" + std::string(name) + "\",\n    \"points\": " +
           std::to_string(points) + "\n}";
}

// A 304 carries no body, and the service sends neither a length nor a type with it, so this text
// cannot come from json_reply.
const std::string not_modified = "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n";

class Catalogue : public ::testing::Test {
protected:
    workdir wd;
    std::unique_ptr<service> svc;
    // Kept out of SetUp so that a test can alter or remove the database before the service first
    // opens it. The service is declared after the working directory and is therefore destroyed
    // before it.
    void start() { svc = std::make_unique<service>(wd.dir.path()); }
};

// A table without rows lists as null, not as an empty array; clients have to cope with both null
// and an array.
TEST_F(Catalogue, EmptyTableListsNull) {
    start();
    EXPECT_EQ(mask_date(get("/getTasks")), json_reply(200, "OK", "{\n    \"tasks\": null\n}"));
}

TEST_F(Catalogue, AddedTasksListInStoreOrderWithTheStoresIdentifiers) {
    start();
    struct row {
        std::string body;
        std::string echo;
    };
    // The echo repeats the tid that was sent, or 0 when there was none, while the store numbers
    // rows itself: Laundry is echoed with 42 but listed below with 2. An empty object and null
    // both bind to zero values and are stored as rows. The name holding SQL must come back as
    // plain text with the table still there.
    const std::vector<row> adds = {
        {R"({"name": "Dishes", "points": 5})", task_text(0, "Dishes", 5)},
        {R"({"tid": 42, "name": "Laundry", "points": 7})", task_text(42, "Laundry", 7)},
        {"{}", task_text(0, "", 0)},
        {"null", task_text(0, "", 0)},
        {R"({"name": "Robert'); DROP TABLE activities;--", "points": -3})",
         task_text(0, "Robert'); DROP TABLE activities;--", -3)},
        {R"({"name": "say \"hi\" <b>", "points": 1})", task_text(0, "say \\\"hi\\\" \\u003cb\\u003e", 1)},
    };
    for (const row& r : adds) EXPECT_EQ(mask_date(post("/addTask", r.body)), json_reply(200, "OK", r.echo)) << r.body;

    std::string listed = body_of(get("/getTasks"));
    std::string want = "{\n    \"tasks\": [\n";
    const std::vector<std::tuple<long, std::string, long>> stored = {
        {1, "Dishes", 5}, {2, "Laundry", 7}, {3, "", 0}, {4, "", 0},
        {5, "Robert'); DROP TABLE activities;--", -3}, {6, "say \\\"hi\\\" \\u003cb\\u003e", 1}};
    // A comma follows each task but the last, so with six rows the entry at index 5 ends in a bare
    // newline.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        auto& [tid, name, points] = stored[i];
        want += "        {\n            \"tid\": " + std::to_string(tid) + ",\n            \"name\": \"" + name +
                "\",\n            \"points\": " + std::to_string(points) + "\n        }" +
                (i + 1 < stored.size() ? ",\n" : "\n");
    }
    want += "    ]\n}";
    EXPECT_EQ(listed, want);
}

TEST_F(Catalogue, BodiesThatDoNotBindAnswer400WithWhatDecoded) {
    start();
    struct row {
        std::string body;
        std::string echo;
    };
    // Decoding goes on past a value of the wrong type: 1.5 leaves tid at 0, yet the name after it
    // is still read. The large number is one more than a signed 64-bit integer can hold, so points
    // stays 0 and the name survives. A syntax error, such as the string that is cut off, leaves
    // every field at zero.
    const std::vector<row> cases = {
        {"", task_text(0, "", 0)},
        {"not json", task_text(0, "", 0)},
        {"[]", task_text(0, "", 0)},
        {R"({"name": "cut)", task_text(0, "", 0)},
        {R"({"tid": 1.5, "name": "a"})", task_text(0, "a", 0)},
        {R"({"name": "a", "points": "5"})", task_text(0, "a", 0)},
        {R"({"points": 9223372036854775808, "name": "big"})", task_text(0, "big", 0)},
    };
    for (const row& r : cases) EXPECT_EQ(mask_date(post("/addTask", r.body)), bad_request_reply(r.echo)) << r.body;
    EXPECT_EQ(body_of(get("/getTasks")), "{\n    \"tasks\": null\n}") << "a failed binding stored a row";
    // the decoder's error is kept from the log as well as from the peer
    std::string out = svc->wait_out("\"/getTasks\"");
    // The log was read once the listing's own line had appeared; the posts were answered before
    // it, so their lines are looked for in the same text.
    EXPECT_NE(out.find("| 400 |"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error #"), std::string::npos) << out;
}

TEST_F(Catalogue, UnreadableRowsAnswer404WithTheRowsBefore) {
    // The columns allow NULL here, and the third row has no name. Reading stops at that row: the
    // reply holds rows 1 and 2 as a bare array without the "tasks" key, and row 4 is never
    // reached.
    run_sql(wd.db_file(), "DROP TABLE activities; CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
                          "INSERT INTO activities (name, points) VALUES ('a', 1), ('b', 2), (NULL, 3), ('d', 4);");
    start();
    EXPECT_EQ(mask_date(get("/getTasks")),
              json_reply(404, "Not Found",
                         "[\n    {\n        \"tid\": 1,\n        \"name\": \"a\",\n        \"points\": 1\n    },\n"
                         "    {\n        \"tid\": 2,\n        \"name\": \"b\",\n        \"points\": 2\n    }\n]"));
    // With the very first row unreadable nothing was collected, and the body is null instead of an
    // empty array.
    run_sql(wd.db_file(), "UPDATE activities SET name = NULL WHERE tid = 1;");
    EXPECT_EQ(mask_date(get("/getTasks")), json_reply(404, "Not Found", "null"));
}

TEST_F(Catalogue, AColumnTooManyMakesEveryRowUnreadable) {
    // The extra column does no harm while the table is empty, since the mismatch only shows when a
    // row is read. One inserted row turns the same request into a 404.
    run_sql(wd.db_file(), "DROP TABLE activities; CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER, extra TEXT);");
    start();
    EXPECT_EQ(body_of(get("/getTasks")), "{\n    \"tasks\": null\n}");
    run_sql(wd.db_file(), "INSERT INTO activities (name, points) VALUES ('a', 1);");
    EXPECT_EQ(mask_date(get("/getTasks")), json_reply(404, "Not Found", "null"));
}

TEST_F(Catalogue, MissingTableFailsTheListingAndRefusesTheInsert) {
    run_sql(wd.db_file(), "DROP TABLE activities;");
    start();
    EXPECT_EQ(mask_date(get("/getTasks")), "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
    EXPECT_NE(svc->wait_err("no such table: activities").find("no such table: activities"), std::string::npos)
        << svc->err();
    EXPECT_EQ(mask_date(post("/addTask", R"({"name": "a", "points": 1})")), not_modified);
    // Waiting for the line of the later request means that the line of the earlier one, the 500,
    // can be checked in the same text.
    std::string out = svc->wait_out("| 304 |");
    EXPECT_NE(out.find("| 500 |"), std::string::npos) << out;
    EXPECT_NE(out.find("| 304 |"), std::string::npos) << out;
}

TEST_F(Catalogue, AConstraintRefusingTheRowAnswers304) {
    // The second "a" breaks UNIQUE and the -1 breaks CHECK. Both refusals look the same to the
    // client, and the final listing shows that only the first row was kept.
    run_sql(wd.db_file(), "DROP TABLE activities; CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT UNIQUE, points INTEGER CHECK (points >= 0));");
    start();
    EXPECT_EQ(status_of(post("/addTask", R"({"name": "a", "points": 1})")), 200);
    EXPECT_EQ(mask_date(post("/addTask", R"({"name": "a", "points": 2})")), not_modified);
    EXPECT_EQ(mask_date(post("/addTask", R"({"name": "b", "points": -1})")), not_modified);
    EXPECT_EQ(body_of(get("/getTasks")),
              "{\n    \"tasks\": [\n        {\n            \"tid\": 1,\n            \"name\": \"a\",\n            \"points\": 1\n        }\n    ]\n}");
}

// A walk that the store ends with an error must not pass for the end of the table.
TEST_F(Catalogue, ALockedDatabaseAtTheFirstRowIsAFailureNotAnEmptyTable) {
    run_sql(wd.db_file(), "INSERT INTO activities (name, points) VALUES ('a', 1);");
    start();
    ASSERT_EQ(status_of(get("/getTasks")), 200);  // the service now holds a connection with the schema read
    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(wd.db_file().c_str(), &locker), SQLITE_OK);
    // An exclusive transaction on a second connection keeps the service from reading the table, so
    // its query can be prepared from the schema it already holds but fails at the first step.
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string reply = get("/getTasks");
    // The lock is released once the reply is in hand; the last request of this test depends on it
    // being gone.
    sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(locker);
    EXPECT_EQ(mask_date(reply), "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
    EXPECT_NE(svc->wait_err("database is locked").find("database is locked"), std::string::npos) << svc->err();
    EXPECT_EQ(status_of(get("/getTasks")), 200) << "the service must recover once the lock is gone";
}

TEST_F(Catalogue, StartsWithoutADatabaseAndRecoversWhenOneAppears) {
    // The whole directory goes, not just the file, because SQLite can create a missing file but
    // not a missing directory.
    std::filesystem::remove_all(wd / "database");
    start();
    EXPECT_EQ(status_of(get("/getTasks")), 500);
    std::string err = svc->wait_err("no such file or directory");
    EXPECT_NE(err.find("unable to open database file: no such file or directory"), std::string::npos) << err;
    // The empty object binds, so this 304 comes from the store that cannot be opened and not from
    // the body.
    EXPECT_EQ(mask_date(post("/addTask", "{}")), not_modified);
    std::filesystem::create_directories(wd / "database");
    run_sql(wd.db_file(), shipped_schema());
    EXPECT_EQ(body_of(get("/getTasks")), "{\n    \"tasks\": null\n}") << "no restart is needed";
}

}  // namespace
}  // namespace tally::testing
