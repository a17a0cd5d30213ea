// Logging in over a real database: the outcomes, what the log receives, and no password in any reply.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

// "s3cret pass", hashed with argon2id
constexpr std::string_view vector_hash =
    "$argon2id$v=19$m=65536,t=2,p=1$DnBYWLvA3qYKc9yWBCLDRQ$do/g65aBITq+zDU5YK0sUvtBxd5apXyP7nmEmKHAktM";

// The reply to a login that fails: the name as it was decoded and a password that is blank
// whatever was sent. The name is not escaped here, so it must need no escaping.
std::string echo(std::string_view name) {
    return "{\n    \"name\": \"" + std::string(name) + "\",\n    \"password\": \"\"\n}";
}

// The reply to a login that succeeds. It takes its values from the stored row and has no password
// field at all.
std::string user(long uid, std::string_view name, std::string_view role) {
    return "{\n    \"uid\": " + std::to_string(uid) + ",\n    \"name\": \"" + std::string(name) + "\",\n    \"role\": \"" +
           std::string(role) + "\"\n}";
}

// Starts a service on a users table with one row for each special case. Tests log in through
// login(), which keeps every reply body, and TearDown then searches them all for passwords, so
// each test also checks for leaks without saying so.
class Login : public ::testing::Test {
protected:
    workdir wd;
    std::unique_ptr<service> svc;
    std::vector<std::string> bodies;  // every reply body, scanned for passwords at the end
    void SetUp() override {
        // The quirks are deliberate: two rows share the name twin, the number 12345 becomes text
        // because its column is TEXT, one role is NULL, and a doubled quote in SQL stands for a
        // single one in the last name.
        run_sql(wd.db_file(),
                "DROP TABLE users; CREATE TABLE users (uid INTEGER PRIMARY KEY, name TEXT, password TEXT, role TEXT);"
                "INSERT INTO users VALUES (1, 'alice', 'Wonder land', 'admin');"
                "INSERT INTO users VALUES (2, 'hash', '" + std::string(vector_hash) + "', 'member');"
                "INSERT INTO users VALUES (3, 'twin', 'first', 'one');"
                "INSERT INTO users VALUES (4, 'twin', 'second', 'two');"
                "INSERT INTO users VALUES (5, 'digits', 12345, 'member');"
                "INSERT INTO users VALUES (6, 'norole', 'pw', NULL);"
                "INSERT INTO users VALUES (7, '', 'empty name', 'member');"
                "INSERT INTO users VALUES (8, 'nopass', '', 'member');"
                "INSERT INTO users VALUES (9, 'Robert''); DROP TABLE users;--', 'x\"y', 'member');");
        svc = std::make_unique<service>(wd.dir.path());
    }
    // A request sent with post() directly is not collected and so escapes the search in TearDown.
    std::string login(std::string_view body) {
        std::string reply = post("/login", body);
        bodies.push_back(body_of(reply));
        return reply;
    }
    void TearDown() override {
        // The fragments are parts of the stored passwords and of the hash. The last is written
        // with a backslash before its quote, the form it would have inside a JSON reply.
        for (const std::string& b : bodies)
            for (std::string_view secret : {"Wonder", "s3cret", "argon2id", "first", "second", "12345", "empty name", "x\\\"y"})
                EXPECT_EQ(b.find(secret), std::string::npos) << "a reply carries a password: " << b;
    }
};

TEST_F(Login, Outcomes) {
    struct row {
        std::string body;
        int status;
        std::string reply_body;
    };
    // Names and passwords match exactly, down to case and a trailing space. Extra fields are
    // ignored, so the uid 77 and the role root sent along change nothing. Sending the stored hash
    // itself as the password fails, since a hash is verified and not compared as text. Of the two
    // twins only the first row is consulted, which is why "second" gets 404.
    const std::vector<row> cases = {
        {R"({"name": "alice", "password": "Wonder land"})", 200, user(1, "alice", "admin")},
        {R"({"name": "alice", "password": "Wonder land", "uid": 77, "role": "root", "x": [1]})", 200, user(1, "alice", "admin")},
        {R"({"name": "alice", "password": "wonder land"})", 404, echo("alice")},
        {R"({"name": "alice", "password": "Wonder land "})", 404, echo("alice")},
        {R"({"name": "alice", "password": ""})", 404, echo("alice")},
        {R"({"name": "hash", "password": "s3cret pass"})", 200, user(2, "hash", "member")},
        {R"({"name": "hash", "password": "s3cret pas"})", 404, echo("hash")},
        {"{\"name\": \"hash\", \"password\": \"" + std::string(vector_hash) + "\"}", 404, echo("hash")},
        {R"({"name": "twin", "password": "first"})", 200, user(3, "twin", "one")},
        {R"({"name": "twin", "password": "second"})", 404, echo("twin")},
        {R"({"name": "digits", "password": "12345"})", 200, user(5, "digits", "member")},
        {R"({"name": "", "password": "empty name"})", 200, user(7, "", "member")},
        {R"({"name": "nopass"})", 200, user(8, "nopass", "member")},
        {R"({"name": "Robert'); DROP TABLE users;--", "password": "x\"y"})", 200,
         user(9, "Robert'); DROP TABLE users;--", "member")},
        {R"({"name": "ALICE", "password": "Wonder land"})", 404, echo("ALICE")},
    };
    for (const row& r : cases) {
        std::string reply = login(r.body);
        EXPECT_EQ(status_of(reply), r.status) << r.body;
        EXPECT_EQ(body_of(reply), r.reply_body) << r.body;
    }
}

TEST_F(Login, WrongPasswordLeavesNoReportButUnknownNameDoes) {
    EXPECT_EQ(status_of(login(R"({"name": "alice", "password": "nope"})")), 404);
    // Proving that nothing was written needs a point in time to look. This later request leaves a
    // line in the log, and once that line is there the earlier login is long finished.
    EXPECT_EQ(status_of(get("/marker")), 404);
    svc->wait_out("\"/marker\"");
    EXPECT_EQ(svc->err(), "") << "a wrong password must leave no report";

    // The client gets the same kind of reply as for a wrong password; the difference shows only on
    // standard error.
    EXPECT_EQ(body_of(login(R"({"name": "nobody", "password": "x"})")), echo("nobody"));
    std::string err = svc->wait_err("sql: no rows in result set");
    EXPECT_NE(err.find("sql: no rows in result set"), std::string::npos) << err;
    std::string out = svc->wait_out("| 404 |");
    EXPECT_EQ(out.find("| 500 |"), std::string::npos) << "the 404 must stand: " << out;
}

TEST_F(Login, AnUnreadableRowAnswers404WithAReport) {
    // The password is right, but the role is NULL and cannot be read as text, so the login fails
    // as if the name were unknown. The report counts columns from 0, which makes role number 3.
    std::string reply = login(R"({"name": "norole", "password": "pw"})");
    EXPECT_EQ(status_of(reply), 404);
    EXPECT_EQ(body_of(reply), echo("norole"));
    std::string err = svc->wait_err("converting NULL");
    EXPECT_NE(err.find("sql: Scan error on column index 3, name \"role\": converting NULL to string is unsupported"),
              std::string::npos)
        << err;
}

TEST_F(Login, BodiesThatDoNotBindEchoWithAnEmptyPassword) {
    struct row {
        std::string body;
        std::string reply_body;
    };
    // A form body is not JSON and yields nothing. A numeric password fails to bind while the name
    // is kept, and in the last case the password does decode but is still echoed as blank.
    const std::vector<row> cases = {
        {"", echo("")},
        {"name=alice&password=x", echo("")},
        {R"({"name": "alice", "password": 12345})", echo("alice")},
        {R"({"password": "Wonder land", "name": 5})", echo("")},
    };
    for (const row& r : cases) {
        std::string reply = login(r.body);
        EXPECT_EQ(status_of(reply), 400) << r.body;
        EXPECT_EQ(header_of(reply, "Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(body_of(reply), r.reply_body) << r.body;
    }
}

// Every argon2id check takes the 64 MiB its hash names, and a missing name's decoy check as much;
// 32 clients at once used to take the process past 1.2 GB. The checks that run at once share
// 256 MiB, so the peak stays under that plus room for the rest of the service, however many wait.
TEST_F(Login, ConcurrentChecksStayWithinTheirMemoryBudget) {
    constexpr std::size_t check = std::size_t{64} << 20;
    // 256 MiB for the checks and 128 MiB for everything else make 384 MiB. Without a shared
    // budget, 32 checks of 64 MiB each could ask for 2048 MiB.
    constexpr std::size_t bound = (std::size_t{256} + 128) << 20;
    const std::size_t before = peak_resident_bytes(svc->pid());
    ASSERT_GT(before, 0u);
    // The bound less the checks' share leaves 128 MiB. If the idle service already used more, a
    // failure below would say nothing about the checks.
    ASSERT_LT(before, bound - (std::size_t{256} << 20)) << "the service alone takes more than the room allowed";
    // Both bodies end in 404, but by different paths: the first checks a wrong password against a
    // real hash, the second has no row and runs the decoy check.
    const struct {
        std::string name, body;
    } phases[] = {
        {"hash", R"({"name": "hash", "password": "wrong"})"},
        {"nobody", R"({"name": "nobody", "password": "wrong"})"},
    };
    for (const auto& phase : phases) {
        // The clients run on their own threads, so the count is atomic. They only count good
        // answers, and the expectation is made once all have been joined, which also keeps the
        // captured references valid.
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < 32; ++i) {
            clients.emplace_back([&] {
                std::string reply = post("/login", phase.body);
                if (status_of(reply) == 404 && body_of(reply) == echo(phase.name)) ++answered;
            });
        }
        for (auto& c : clients) c.join();
        EXPECT_EQ(answered.load(), 32) << phase.name;
        const std::size_t peak = peak_resident_bytes(svc->pid());
        EXPECT_LT(peak, bound) << phase.name << ": peak " << (peak >> 20) << " MiB, " << (before >> 20) << " MiB before";
        // The peak must also rise by at least 32 MiB, half of one check, over the level measured
        // before the first phase; otherwise the upper bound could be met by doing no work.
        EXPECT_GT(peak, before + check / 2) << phase.name << ": no check seems to have run";
    }
}

// Stands outside the fixture because it needs a table of another shape. The name and password are
// right, yet five columns do not fit the four values that are read, so the row counts as
// unreadable and the login gets 404.
TEST(LoginTables, FiveColumnsMakeEveryRowUnreadable) {
    workdir wd;
    run_sql(wd.db_file(), "DROP TABLE users; CREATE TABLE users (uid INTEGER PRIMARY KEY, name TEXT, password TEXT, role TEXT, mail TEXT);"
                          "INSERT INTO users VALUES (1, 'alice', 'pw', 'admin', 'a@example.org');");
    service svc(wd.dir.path());
    std::string reply = post("/login", R"({"name": "alice", "password": "pw"})");
    EXPECT_EQ(status_of(reply), 404);
    EXPECT_EQ(body_of(reply), echo("alice"));
    std::string err = svc.wait_err("Scan");
    EXPECT_NE(err.find("sql: expected 5 destination arguments in Scan, not 4"), std::string::npos) << err;
}

TEST(LoginTables, MissingUsersTableAnswers500) {
    workdir wd;
    run_sql(wd.db_file(), "DROP TABLE users;");
    service svc(wd.dir.path());
    // A query that cannot run at all is a 500 without a body, unlike a row that is found but
    // cannot be read, which is a 404 with the echo.
    EXPECT_EQ(mask_date(post("/login", R"({"name": "alice", "password": "pw"})")),
              "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
    EXPECT_EQ(status_of(post("/login", "")), 400) << "a body that does not bind never reaches the store";
    EXPECT_NE(svc.wait_err("no such table: users").find("no such table: users"), std::string::npos);
}

}  // namespace
}  // namespace tally::testing
