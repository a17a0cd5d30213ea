// The service with TALLY_SESSIONS=on, on the real binary and a real database file: the login's cookie;
// every way a request can come without a live session; completions checked against the session, one
// case a row, with nothing stored for a refusal; roles; bounded texts; bodies that are not JSON; the
// names file; a session that outlives a restart and ends with logout and tally-admin; throttled
// guessing; checks that hold against writes at once; the reversals that the check lets a member
// record, on the page's table of cases; and the start that stops.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <fstream>
#include <latch>
#include <map>
#include <sstream>
#include <regex>
#include <thread>

#include "tests/store/store_fixture.hpp"
#include "tests/support/process.hpp"
#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

namespace fs = std::filesystem;
using store::testing::column_texts;

constexpr std::string_view json_type = "Content-Type: application/json\r\n";
const std::regex set_cookie_form("tally-session=([A-Za-z0-9_-]{43}); Path=/; Max-Age=2419200; HttpOnly; SameSite=Strict");
const std::regex device_cookie_form("tally-device=([A-Za-z0-9_-]{43}); Path=/; Max-Age=34560000; HttpOnly; SameSite=Strict");

// Every Set-Cookie of a reply, in order.
std::vector<std::string> set_cookies(std::string_view reply) {
    std::vector<std::string> all;
    const std::string_view head = reply.substr(0, reply.find("\r\n\r\n"));
    for (std::size_t at = head.find("\r\nSet-Cookie: "); at != std::string_view::npos; at = head.find("\r\nSet-Cookie: ", at + 1)) {
        const std::size_t from = at + 14;
        all.emplace_back(head.substr(from, head.find("\r\n", from) - from));
    }
    return all;
}

// An empty pair gives no header at all, not an empty "Cookie:" line, so "" stands for a client
// without a cookie.
std::string cookie_header(const std::string& pair) { return pair.empty() ? "" : "Cookie: " + pair + "\r\n"; }

// Builds the whole body with the service's four-space layout and no final newline. The arguments
// go in unescaped, so a quote or backslash in them would have to be passed already escaped.
std::string refusal(std::string_view error, std::string_view message) {
    return "{\n    \"error\": \"" + std::string(error) + "\",\n    \"message\": \"" + std::string(message) + "\"\n}";
}
// The same body is expected whether the cookie is missing, expired, ended or tampered with, so the
// reply does not tell these cases apart.
const std::string no_session = refusal("no-session", "Log in first: this request needs a session.");

// Negative points express a reward or an undo. The time goes in unescaped.
std::string completion(std::int64_t uid, std::int64_t tid, std::int64_t points, std::string_view time = "t") {
    return "{\"uid\": " + std::to_string(uid) + ", \"tid\": " + std::to_string(tid) + ", \"time\": \"" + std::string(time) +
           "\", \"pointsGained\": " + std::to_string(points) + "}";
}

// The 200 reply to a completion: the fields of completion() in the same order, laid out over
// several lines.
std::string echoed(std::int64_t uid, std::int64_t tid, std::int64_t points, std::string_view time = "t") {
    return "{\n    \"uid\": " + std::to_string(uid) + ",\n    \"tid\": " + std::to_string(tid) + ",\n    \"time\": \"" +
           std::string(time) + "\",\n    \"pointsGained\": " + std::to_string(points) + "\n}";
}

// ann is an admin, bob and cy are members; task 1 is worth 5, task 2 is a reward of -10, task 3 is
// worth nothing. bob starts with 8 points on task 1... in rows of 5 and 3 (an admin's correction).
class Sessions : public ::testing::Test {
protected:
    void SetUp() override {
        run_sql(wd.db_file(), "INSERT INTO users VALUES (1, 'ann', 'ann-pw', 'admin');"
                              "INSERT INTO users VALUES (2, 'bob', 'bob-pw', 'member');"
                              "INSERT INTO users VALUES (3, 'cy', 'cy-pw', 'member');"
                              "INSERT INTO activities VALUES (1, 'Dishes', 5);"
                              "INSERT INTO activities VALUES (2, 'Movie night', -10);"
                              "INSERT INTO activities VALUES (3, 'Nothing', 0);"
                              "INSERT INTO history VALUES (2, 1, 'before', 5);"
                              "INSERT INTO history VALUES (2, 1, 'correction', 3);");
        start();
    }
    void start() {
        service::options o;
        o.sessions = "on";
        o.env = env;
        svc = std::make_unique<service>(wd.dir.path(), o);
    }
    void restart_with(std::vector<std::pair<std::string, std::string>> settings) {
        svc.reset();
        env = std::move(settings);
        start();
    }
    // Logs in and gives the cookie's "name=value"; fails the test unless the login sets one.
    std::string log_in(std::string_view name, std::string_view password, std::string_view extra = "") {
        const std::string reply = post("/login", "{\"name\": \"" + std::string(name) + "\", \"password\": \"" +
                                                     std::string(password) + "\"}",
                                       std::string(json_type) + std::string(extra));
        EXPECT_EQ(status_of(reply), 200) << reply;
        const std::string set = header_of(reply, "Set-Cookie");
        std::smatch token;
        EXPECT_TRUE(std::regex_match(set, token, set_cookie_form)) << set;
        const std::vector<std::string> cookies = set_cookies(reply);
        std::smatch device;
        EXPECT_TRUE(cookies.size() == 2 && std::regex_match(cookies[1], device, device_cookie_form)) << reply;
        last_device = device.size() > 1 ? "tally-device=" + device[1].str() : "";
        return token.size() > 1 ? "tally-session=" + token[1].str() : "";
    }
    std::string post_as(const std::string& cookie, std::string_view target, std::string_view body) {
        return post(target, body, std::string(json_type) + cookie_header(cookie));
    }
    std::string get_as(const std::string& cookie, std::string_view target) { return get(target, cookie_header(cookie)); }
    std::vector<std::string> history() { return column_texts(wd.db_file(), "SELECT uid || '/' || taskid || '/' || pointsGained FROM history"); }
    std::string sessions_of(int uid) {
        return column_texts(wd.db_file(), "SELECT count(*) FROM sessions WHERE uid = " + std::to_string(uid)).at(0);
    }

    workdir wd;
    std::vector<std::pair<std::string, std::string>> env;
    std::unique_ptr<service> svc;
    std::string last_device;  // the device cookie's "name=value" of the last log_in
};

TEST_F(Sessions, ALoginSetsACookieOnlyWhenItMatches) {
    const std::string reply = post("/login", R"({"name": "ann", "password": "ann-pw"})", std::string(json_type));
    const std::string masked = mask_date(reply);
    EXPECT_EQ(masked.substr(0, masked.find("Set-Cookie")),
              "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Length: 56\r\nContent-Type: application/json; charset=utf-8\r\n"
              "Date: <date>\r\n");
    EXPECT_EQ(body_of(reply), "{\n    \"uid\": 1,\n    \"name\": \"ann\",\n    \"role\": \"admin\"\n}") << "the body of the open service";
    EXPECT_TRUE(std::regex_match(header_of(reply, "Set-Cookie"), set_cookie_form)) << reply;
    // the file keeps the token's hash only
    const std::string token = header_of(reply, "Set-Cookie").substr(14, 43);
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT count(*) FROM sessions WHERE id LIKE '%" + token.substr(0, 16) + "%'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(sessions_of(1), "1");
    // and the device cookie, whose token the file keeps hashed too
    const std::vector<std::string> cookies = set_cookies(reply);
    ASSERT_EQ(cookies.size(), 2u) << reply;
    EXPECT_TRUE(std::regex_match(cookies[1], device_cookie_form)) << cookies[1];
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT uid || ':' || length(id) FROM devices"), std::vector<std::string>{"1:64"});
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT count(*) FROM devices WHERE id LIKE '%" + cookies[1].substr(13, 16) + "%'"),
              std::vector<std::string>{"0"});

    const std::pair<std::string, int> refused_logins[] = {
        {R"({"name": "ann", "password": "wrong"})", 404}, {R"({"name": "nobody", "password": "x"})", 404},
        {R"({"name": 5})", 400}, {"", 400}};
    for (const auto& [body, status] : refused_logins) {
        const std::string refused = post("/login", body, std::string(json_type));
        EXPECT_EQ(status_of(refused), status) << body;
        EXPECT_EQ(header_of(refused, "Set-Cookie"), "") << body;
    }
    // over HTTPS through the proxy: the __Host- name, and Secure
    const std::string secure = post("/login", R"({"name": "ann", "password": "ann-pw"})",
                                    std::string(json_type) + "X-Forwarded-Proto: https\r\n");
    EXPECT_TRUE(std::regex_match(header_of(secure, "Set-Cookie"),
                                 std::regex("__Host-tally-session=[A-Za-z0-9_-]{43}; Path=/; Max-Age=2419200; HttpOnly; "
                                            "SameSite=Strict; Secure")))
        << secure;
    EXPECT_TRUE(set_cookies(secure).size() == 2 &&
                std::regex_match(set_cookies(secure)[1], std::regex("__Host-tally-device=[A-Za-z0-9_-]{43}; Path=/; Max-Age=34560000; "
                                                                    "HttpOnly; SameSite=Strict; Secure")))
        << secure;
}

// A login remembers its user's row and may start the next session on it without reading it first;
// after each change to the file it answers as a login that reads the row would: a change elsewhere
// lets it in, a new role shows, an old password, a renamed or removed user no longer do.
TEST_F(Sessions, ALoginOnARememberedRowAnswersAsAFreshOne) {
    const auto login_of = [&](std::string_view name, std::string_view password) {
        return post("/login", "{\"name\": \"" + std::string(name) + "\", \"password\": \"" + std::string(password) + "\"}",
                    std::string(json_type));
    };
    const auto user = [](int uid, std::string_view name, std::string_view role) {
        return "{\n    \"uid\": " + std::to_string(uid) + ",\n    \"name\": \"" + std::string(name) + "\",\n    \"role\": \"" +
               std::string(role) + "\"\n}";
    };
    const std::string echo_bob = "{\n    \"name\": \"bob\",\n    \"password\": \"\"\n}";
    const struct {
        const char* what;
        std::string sql;
        std::string password;  // tried after the change
        int status;
        std::string body;
        std::string stored;  // bob's password after the change
    } cases[] = {
        {"a change elsewhere", "INSERT INTO history VALUES (3, 1, 'elsewhere', 5)", "bob-pw", 200, user(2, "bob", "member"), "bob-pw"},
        {"a new role", "UPDATE users SET role = 'admin' WHERE uid = 2", "bob-pw", 200, user(2, "bob", "admin"), "bob-pw"},
        {"a new password, the old one tried", "UPDATE users SET password = 'new-pw' WHERE uid = 2", "bob-pw", 404, echo_bob,
         "new-pw"},
        {"removed and made again", "DELETE FROM users WHERE uid = 2; INSERT INTO users VALUES (7, 'bob', 'new-pw', 'member')",
         "new-pw", 200, user(7, "bob", "member"), "new-pw"},
        {"renamed", "UPDATE users SET name = 'robert' WHERE uid = 7", "new-pw", 404, echo_bob, ""},
    };
    std::string password = "bob-pw";
    for (const auto& c : cases) {
        ASSERT_EQ(status_of(login_of("bob", password)), 200) << c.what << ": the row is remembered";
        const std::string sessions_before = column_texts(wd.db_file(), "SELECT count(*) FROM sessions").at(0);
        run_sql(wd.db_file(), c.sql);
        const std::string reply = login_of("bob", c.password);
        EXPECT_EQ(status_of(reply), c.status) << c.what;
        EXPECT_EQ(body_of(reply), c.body) << c.what;
        EXPECT_EQ(header_of(reply, "Set-Cookie").empty(), c.status != 200) << c.what;
        const std::string sessions_after = column_texts(wd.db_file(), "SELECT count(*) FROM sessions").at(0);
        EXPECT_EQ(std::stoi(sessions_after), std::stoi(sessions_before) + (c.status == 200 ? 1 : 0)) << c.what;
        password = c.stored;
    }
    // the renamed user's old name is a name that no user has: one more wrong guess with no report, as
    // with a fresh read
    EXPECT_EQ(svc->err(), "");
}

// Every JSON route but /login, and the names file, without a live session: 401, and nothing runs.
TEST_F(Sessions, NothingButTheLoginAndThePageWithoutALiveSession) {
    const std::string bob = log_in("bob", "bob-pw");
    const std::string ended = log_in("cy", "cy-pw");
    ASSERT_EQ(status_of(post_as(ended, "/logout", "{}")), 204);
    const std::string expired = log_in("cy", "cy-pw");
    run_sql(wd.db_file(), "UPDATE sessions SET expires = strftime('%s', 'now') - 1 WHERE uid = 3");
    std::string tampered = bob;
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    // a cookie of another install: a session started by a service on another file
    std::string other_install;
    {
        svc.reset();
        workdir other;
        run_sql(other.db_file(), "INSERT INTO users VALUES (2, 'bob', 'bob-pw', 'member');");
        service::options o;
        o.sessions = "on";
        service elsewhere(other.dir.path(), o);
        other_install = log_in("bob", "bob-pw");
    }
    start();
    write_file(wd / "scripts" / "people.json", "{\"people\": [{\"uid\": 2, \"name\": \"bob\"}]}\n");
    const struct {
        std::string what, cookie;
    } cookies[] = {
        {"no cookie", ""},
        {"a tampered token", tampered},
        {"an expired session", expired},
        {"an ended session", ended},
        {"another install's session", other_install},
        {"a token that was never made", "tally-session=" + std::string(43, 'A')},
        {"no token at all", "tally-session=' OR 1=1 --"},
        {"the secure name over plain HTTP", "__Host-" + bob},
    };
    const std::vector<std::string> before = history();
    for (const auto& c : cookies) {
        for (const auto& [method, target] : {std::pair{"GET", "/getTasks"}, {"GET", "/getHistory"}, {"GET", "/session"},
                                             {"GET", "/events"}, {"POST", "/completeTask"}, {"POST", "/addTask"}, {"POST", "/logout"},
                                             {"GET", "/scripts/people.json"}, {"HEAD", "/scripts/people.json"}}) {
            const std::string m = method;
            const std::string body = target == std::string("/completeTask") ? completion(2, 1, 5) : "{\"name\": \"x\", \"points\": 1}";
            const std::string reply =
                m == "POST" ? post_as(c.cookie, target, body)
                            : send_request(m + " " + target + " HTTP/1.1\r\nHost: x\r\n" + cookie_header(c.cookie) + "\r\n", m == "HEAD");
            EXPECT_EQ(status_of(reply), 401) << c.what << ": " << m << " " << target;
            if (m != "HEAD") {
                EXPECT_EQ(body_of(reply), no_session) << c.what << ": " << target;
            }
            EXPECT_EQ(header_of(reply, "Set-Cookie"),
                      c.cookie.empty() || c.cookie.starts_with("__Host-") ? "" : "tally-session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict")
                << c.what;
        }
    }
    EXPECT_EQ(history(), before);
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT count(*) FROM activities"), std::vector<std::string>{"3"});
    // what stays open: the page, the front end's files, the other scripts
    write_file(wd / "scripts" / "app.js", "ok");
    for (std::string_view open : {"/", "/frontend/", "/scripts/app.js"}) EXPECT_EQ(status_of(get(open)), 200) << open;
    // and bob's live session reaches everything
    EXPECT_EQ(body_of(get_as(bob, "/session")), "{\n    \"uid\": 2,\n    \"name\": \"bob\",\n    \"role\": \"member\"\n}");
    EXPECT_EQ(body_of(get_as(bob, "/scripts/people.json")), "{\"people\": [{\"uid\": 2, \"name\": \"bob\"}]}\n");
    EXPECT_EQ(header_of(get_as(bob, "/getTasks"), "Cache-Control"), "no-store");
}

// One case a row: each refusal a 403 that says why, and nothing stored. bob's first two entries are
// from before the service kept who recorded each (put in by hand): only an admin takes them back.
TEST_F(Sessions, CompletionsAreCheckedAgainstTheSession) {
    const std::string ann = log_in("ann", "ann-pw");
    const std::string bob = log_in("bob", "bob-pw");
    const std::string cy = log_in("cy", "cy-pw");
    // the entry stored last, recorded a day and a minute ago
    const std::string a_day_ago = "UPDATE entry_authors SET recorded = recorded - 86460 WHERE entry = (SELECT max(rowid) FROM history)";
    const struct {
        std::string what, cookie, body;
        int status;
        std::string error;  // the refusal's, for a 403
        std::string before = "";  // SQL run first
    } cases[] = {
        {"a forged uid", bob, completion(3, 1, 5), 403, "not-yours"},
        {"forged points", bob, completion(2, 1, 1000), 403, "wrong-points"},
        {"points of another task", bob, completion(2, 3, 5), 403, "wrong-points"},
        {"an unknown tid", bob, completion(2, 99, 5), 403, "unknown-task"},
        {"an undo of points never gained", cy, completion(3, 1, -5), 403, "nothing-to-take-back"},
        {"an undo of more than was gained", bob, completion(2, 1, -8), 403, "nothing-to-take-back"},
        {"a reward beyond the balance", cy, completion(3, 2, -10), 403, "balance"},
        {"an admin for a user who does not exist", ann, completion(77, 1, 5), 403, "unknown-user"},
        {"an admin on an unknown task", ann, completion(2, 99, 5), 403, "unknown-task"},
        {"the task's points", cy, completion(3, 1, 5), 200, ""},
        {"a task worth nothing", cy, completion(3, 3, 0), 200, ""},
        {"an undo of an entry from before", bob, completion(2, 1, -5), 403, "author-unknown"},
        {"an undo of a correction from before", bob, completion(2, 1, -3), 403, "author-unknown"},
        {"bob does the dishes", bob, completion(2, 1, 5), 200, ""},
        {"and takes it back: his own, just now", bob, completion(2, 1, -5), 200, ""},
        {"the same undo again reaches the entry from before", bob, completion(2, 1, -5), 403, "author-unknown"},
        {"an admin takes that one back", ann, completion(2, 1, -5), 200, ""},
        {"then nothing is left to take back", bob, completion(2, 1, -5), 403, "nothing-to-take-back"},
        {"an admin's penalty for bob", ann, completion(2, 1, -7), 200, ""},
        {"bob cancelling the admin's penalty", bob, completion(2, 1, 7), 403, "recorded-by-another"},
        {"bob does the dishes again", bob, completion(2, 1, 5), 200, ""},
        {"an undo a day later", bob, completion(2, 1, -5), 403, "too-late", a_day_ago},
        {"ten points for cy", cy, completion(3, 1, 5), 200, ""},
        {"a reward within the balance, to zero", cy, completion(3, 2, -10), 200, ""},
        {"an undo that would take the total below zero", cy, completion(3, 1, -5), 403, "balance"},
        {"an undo of the reward", cy, completion(3, 2, 10), 200, ""},
        {"the same undo, now that the reward is given back", cy, completion(3, 1, -5), 200, ""},
        {"an admin's bonus for bob", ann, completion(2, 1, 50), 200, ""},
        {"an admin's penalty below zero", ann, completion(3, 2, -1000), 200, ""},
    };
    int stored = 0;
    for (const auto& c : cases) {
        if (!c.before.empty()) run_sql(wd.db_file(), c.before);
        const std::vector<std::string> before = history();
        const std::string reply = post_as(c.cookie, "/completeTask", c.body);
        EXPECT_EQ(status_of(reply), c.status) << c.what << "\n" << reply;
        if (c.status == 403) {
            EXPECT_NE(body_of(reply).find("\"error\": \"" + c.error + "\""), std::string::npos) << c.what << "\n" << reply;
            EXPECT_EQ(header_of(reply, "Content-Type"), "application/json; charset=utf-8");
            EXPECT_EQ(history(), before) << c.what;
        } else {
            EXPECT_EQ(history().size(), before.size() + 1) << c.what;
            ++stored;
        }
    }
    // what the table came to, and who recorded each entry the service stored
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT uid || ':' || total(pointsGained) FROM history GROUP BY uid ORDER BY uid"),
              (std::vector<std::string>{"2:51.0", "3:-995.0"}));
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT count(*) FROM history AS h LEFT JOIN entry_authors AS a ON a.entry = h.rowid "
                                         "WHERE a.entry IS NULL"),
              std::vector<std::string>{"2"})
        << "the two from before";
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT count(*) FROM entry_authors AS a JOIN history AS h ON h.rowid = a.entry "
                                         "JOIN users AS u ON u.uid = a.uid WHERE u.role = 'admin' OR a.uid = h.uid"),
              std::vector<std::string>{std::to_string(stored)});
}

TEST_F(Sessions, OnlyAnAdminAddsTasksAndTextsAreBounded) {
    const std::string ann = log_in("ann", "ann-pw");
    const std::string bob = log_in("bob", "bob-pw");
    // The two-byte last character tells the units apart: a limit counted in bytes would refuse
    // this name at 201. The limit on a time, in contrast, is in bytes.
    const std::string name200 = std::string(199, 'x') + "\xc3\xa9";  // 200 characters, 201 bytes
    const std::string name201 = name200 + "y";
    const std::string time64(64, 't');
    // The accepted task is answered with "tid": 0, not with the id of the new row. The body that
    // does not bind is echoed with the points left at 0.
    const struct {
        std::string what, cookie, target, body;
        int status;
        std::string reply;  // the body, or a part of it
    } cases[] = {
        {"a member's task", bob, "/addTask", R"({"name": "Bob's own", "points": 100})", 403,
         refusal("admins-only", "Only an admin may add tasks.")},
        {"a name of 201 characters", ann, "/addTask", "{\"name\": \"" + name201 + "\", \"points\": 1}", 400,
         refusal("name-too-long", "A task's name may be at most 200 characters long.")},
        {"a name of 200 characters", ann, "/addTask", "{\"name\": \"" + name200 + "\", \"points\": 1}", 200, "\"tid\": 0"},
        {"a time of 65 bytes", bob, "/completeTask", completion(2, 1, 5, time64 + "t"), 400,
         refusal("time-too-long", "A completion's time may be at most 64 bytes long.")},
        {"a time of 64 bytes", bob, "/completeTask", completion(2, 1, 5, time64), 200, echoed(2, 1, 5, time64)},
        // a body that does not bind is answered as without sessions
        {"points as a string", ann, "/addTask", R"({"name": "a", "points": "5"})", 400, "\"points\": 0"},
    };
    for (const auto& c : cases) {
        // Both tables are counted around each request, because a case may write to either one.
        const std::string tasks = column_texts(wd.db_file(), "SELECT count(*) FROM activities").at(0);
        const std::size_t completions = history().size();
        const std::string reply = post_as(c.cookie, c.target, c.body);
        EXPECT_EQ(status_of(reply), c.status) << c.what << "\n" << reply;
        // A search and not a comparison, so that a row can give a whole refusal or just a telling
        // part of the reply.
        EXPECT_NE(body_of(reply).find(c.reply), std::string::npos) << c.what << "\n" << reply;
        const bool stored = column_texts(wd.db_file(), "SELECT count(*) FROM activities").at(0) != tasks ||
                            history().size() != completions;
        EXPECT_EQ(stored, c.status == 200) << c.what;
    }
    // Skips the three tasks of SetUp. One row of length 200 shows that the longest name was stored
    // uncut and the longer one not at all; length() counts characters of a text, not bytes.
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT length(name) FROM activities WHERE rowid > 3"), std::vector<std::string>{"200"});
}

// Cross-site forms send no JSON: refused before any handler, the login's included.
TEST_F(Sessions, APostThatIsNotJsonIsRefusedBeforeAnythingRuns) {
    // A live session, so that the 415s below cannot be put down to a missing one.
    const std::string bob = log_in("bob", "bob-pw");
    const std::string not_json = refusal("not-json", "The request body must be sent as application/json.");
    // The empty entry stands for a request with no Content-Type header at all.
    for (const std::string type : {"application/x-www-form-urlencoded", "multipart/form-data; boundary=x", "text/plain", ""}) {
        const std::string header = type.empty() ? "" : "Content-Type: " + type + "\r\n";
        // Each body would be accepted if sent as JSON, so the type is the one thing left to
        // refuse.
        for (const auto& [target, body] : {std::pair{"/completeTask", completion(2, 1, 5)},
                                           {"/login", std::string(R"({"name": "bob", "password": "bob-pw"})")},
                                           {"/logout", std::string("{}")}}) {
            const std::string reply = post(target, body, header + cookie_header(bob));
            EXPECT_EQ(status_of(reply), 415) << type << " " << target;
            EXPECT_EQ(body_of(reply), not_json);
            EXPECT_EQ(header_of(reply, "Set-Cookie"), "") << "the login ran";
        }
    }
    // Just the two rows of SetUp: none of the completions was stored.
    EXPECT_EQ(history().size(), 2u);
    EXPECT_EQ(status_of(get_as(bob, "/session")), 200) << "the logout ran";
}

TEST_F(Sessions, ASessionOutlivesARestartAndEndsWhenItShould) {
    // Two sessions for one user and one for another, to see how far each way of ending reaches: a
    // single session, all of a user's, or everyone's.
    const std::string bob = log_in("bob", "bob-pw");
    const std::string again = log_in("bob", "bob-pw");
    const std::string cy = log_in("cy", "cy-pw");
    // The new process shares no memory with the old one, so a cookie it accepts must have its
    // session in the database file.
    svc->kill();
    start();
    EXPECT_EQ(status_of(get_as(bob, "/getTasks")), 200) << "after a restart";

    // logout ends the session it carries, and no other
    const std::string out = post_as(bob, "/logout", "{}");
    // Being a 204, the reply has neither body nor Content-Length. The Set-Cookie merely asks the
    // browser to forget the cookie; the replay below checks that the session has ended in the
    // service as well.
    EXPECT_EQ(mask_date(out), "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\nDate: <date>\r\n"
                              "Set-Cookie: tally-session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict\r\n\r\n");
    EXPECT_EQ(status_of(get_as(bob, "/getTasks")), 401) << "the cookie replayed";
    EXPECT_EQ(status_of(get_as(again, "/getTasks")), 200);

    // a new password ends every session of its user, and removing a user too
    const program_result set = run_program({admin_binary().string(), "set-password", "bob"}, wd.dir.path(), "new-pw\n");
    // Checked first, because a 401 below proves something only if the tool did its work. The new
    // password reaches it on standard input, and the service keeps running meanwhile.
    ASSERT_EQ(set.status, 0) << set.err;
    // Refused without a restart, so the running service notices sessions that another process
    // removes from the file.
    EXPECT_EQ(status_of(get_as(again, "/getTasks")), 401);
    EXPECT_EQ(sessions_of(2), "0");
    EXPECT_EQ(status_of(get_as(cy, "/getTasks")), 200);
    const program_result removed = run_program({admin_binary().string(), "remove-user", "cy"}, wd.dir.path());
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(status_of(get_as(cy, "/getTasks")), 401);

    // and end-sessions, for one user or for all
    const std::string bob_new = log_in("bob", "new-pw");
    // Fresh sessions for the two users left, since all earlier ones have ended. That bob gets in
    // with the new password also shows it was set.
    const std::string ann = log_in("ann", "ann-pw");
    ASSERT_EQ(run_program({admin_binary().string(), "end-sessions", "--all"}, wd.dir.path()).status, 0);
    EXPECT_EQ(status_of(get_as(bob_new, "/getTasks")), 401);
    EXPECT_EQ(status_of(get_as(ann, "/getTasks")), 401);
}

// A session is remembered by the service, and ended from outside it: no request sent after tally-admin
// end-sessions returned is let in, while a client keeps asking all along; the user's other changes
// (a role) count from the next request too.
TEST_F(Sessions, NoRequestAfterAnEndOutsideTheServiceIsLetIn) {
    const std::string bob = log_in("bob", "bob-pw");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(status_of(get_as(bob, "/getTasks")), 200);
    run_sql(wd.db_file(), "UPDATE users SET role = 'admin' WHERE uid = 2");
    EXPECT_EQ(status_of(post_as(bob, "/addTask", R"({"name": "Sweep", "points": 2})")), 200) << "an admin now";

    std::atomic<bool> ended{false}, stop{false};
    std::atomic<int> after_end{0}, let_in_after_end{0};
    std::thread asking([&] {
        connection c;
        while (!stop) {
            const bool sent_after_end = ended;
            c.send("GET /getTasks HTTP/1.1\r\nHost: x\r\n" + cookie_header(bob) + "\r\n");
            const int status = status_of(c.read_reply());
            if (!sent_after_end) continue;
            ++after_end;
            if (status != 401) ++let_in_after_end;
            if (after_end >= 20) break;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const program_result done = run_program({admin_binary().string(), "end-sessions", "bob"}, wd.dir.path());
    ended = true;
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(status_of(get_as(bob, "/getTasks")), 401) << "the very next request";
    for (int waited = 0; after_end < 20 && waited < 500; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    asking.join();
    EXPECT_EQ(let_in_after_end.load(), 0) << "of " << after_end.load() << " requests sent after the end";
}

// A session in use is renewed once a week: its cookie goes out again for four weeks, by a listing or
// by a completion.
TEST_F(Sessions, ASessionInUseIsRenewed) {
    const std::string bob = log_in("bob", "bob-pw");
    EXPECT_EQ(header_of(get_as(bob, "/getTasks"), "Set-Cookie"), "");
    run_sql(wd.db_file(), "UPDATE sessions SET expires = expires - 8 * 86400");
    const std::string renewed = get_as(bob, "/getTasks");
    EXPECT_EQ(status_of(renewed), 200);
    EXPECT_EQ(header_of(renewed, "Set-Cookie"), bob + "; Path=/; Max-Age=2419200; HttpOnly; SameSite=Strict");
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT expires - strftime('%s', 'now') > 28 * 86400 - 60 FROM sessions"),
              std::vector<std::string>{"1"});

    // a completion too, which checks its session in its own write; one that is refused renews nothing
    run_sql(wd.db_file(), "UPDATE sessions SET expires = expires - 8 * 86400");
    const std::string refused = post_as(bob, "/completeTask", completion(2, 1, 1000));
    EXPECT_EQ(status_of(refused), 403);
    EXPECT_EQ(header_of(refused, "Set-Cookie"), "");
    const std::string completed = post_as(bob, "/completeTask", completion(2, 1, 5));
    EXPECT_EQ(status_of(completed), 200);
    EXPECT_EQ(header_of(completed, "Set-Cookie"), bob + "; Path=/; Max-Age=2419200; HttpOnly; SameSite=Strict");
    EXPECT_EQ(header_of(post_as(bob, "/completeTask", completion(2, 1, 5)), "Set-Cookie"), "") << "renewed already";
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT expires - strftime('%s', 'now') > 28 * 86400 - 60 FROM sessions"),
              std::vector<std::string>{"1"});
}

std::string login_body(std::string_view name, std::string_view password) {
    return "{\"name\": \"" + std::string(name) + "\", \"password\": \"" + std::string(password) + "\"}";
}
// Headers that a trusted proxy (the test itself, with TALLY_TRUSTED_PROXIES=127.0.0.1) adds for a client.
std::string from_client(std::string_view address) { return std::string(json_type) + "X-Forwarded-For: " + std::string(address) + "\r\n"; }

// Guessing at one name slows down, alike for a name that no user has; a wrong guess stays 404.
TEST_F(Sessions, GuessingIsThrottled) {
    // the test speaks as a trusted proxy, so that it can speak for another client too
    restart_with({{"TALLY_TRUSTED_PROXIES", "127.0.0.1"}});
    for (std::string_view name : {"bob", "nobody"}) {
        const std::string body = login_body(name, "guess");
        for (int i = 0; i < 6; ++i) EXPECT_EQ(status_of(post("/login", body, std::string(json_type))), 404) << name << " " << i;
        const std::string waiting = post("/login", body, std::string(json_type));
        EXPECT_EQ(status_of(waiting), 429) << name;
        EXPECT_EQ(header_of(waiting, "Retry-After"), "1") << name;
        EXPECT_EQ(body_of(waiting), refusal("too-many-tries", "Too many wrong passwords: try again in 1 second."));
        // while the name waits, the right password waits too
        if (name == "bob") {
            EXPECT_EQ(status_of(post("/login", login_body("bob", "bob-pw"), std::string(json_type))), 429);
        }
    }
    // another name and another client do not
    log_in("cy", "cy-pw");
    log_in("bob", "bob-pw", "X-Forwarded-For: 198.51.100.7\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    log_in("bob", "bob-pw");
    svc->wait_out("\"/login\"");
    EXPECT_EQ(svc->out().find("| 429 |") != std::string::npos, true) << svc->out();
}

// The attack: a forged X-Forwarded-For on every guess bought a fresh client each time. Now the client
// is the socket's peer unless a trusted proxy says otherwise, while the log line still reads the
// header as it always has (without TALLY_TRUSTED_PROXIES), or as the list says (with it).
TEST_F(Sessions, AForgedForwardedAddressBuysNoFreshGuesses) {
    for (const std::string trusted : {"", "10.0.0.0/8"}) {
        restart_with(trusted.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                     : std::vector<std::pair<std::string, std::string>>{{"TALLY_TRUSTED_PROXIES", trusted}});
        std::vector<int> statuses;
        for (int i = 0; i < 8; ++i)
            statuses.push_back(status_of(post("/login", login_body("bob", "guess"), from_client("203.0.113." + std::to_string(i)))));
        EXPECT_EQ(statuses, (std::vector<int>{404, 404, 404, 404, 404, 404, 429, 429})) << trusted;
        EXPECT_EQ(status_of(post("/login", login_body("bob", "bob-pw"), from_client("198.51.100.9"))), 429) << trusted;
        const std::string shown = trusted.empty() ? "203.0.113.7" : "127.0.0.1";
        const std::string line_end = "| " + std::string(15 - shown.size(), ' ') + shown + " | POST     \"/login\"\n";
        const std::string out = svc->wait_out(line_end);
        EXPECT_NE(out.find(line_end), std::string::npos) << trusted << "\n" << out;
    }
}

// One client trying many names, or names that no user has (each costs a password check), is held
// after thirty; other clients go on.
TEST_F(Sessions, OneClientTryingManyNamesIsHeld) {
    restart_with({{"TALLY_TRUSTED_PROXIES", "127.0.0.1"}});
    for (int i = 0; i < 31; ++i)
        ASSERT_EQ(status_of(post("/login", login_body("nobody " + std::to_string(i), "x"), from_client("203.0.113.9"))), 404) << i;
    EXPECT_EQ(status_of(post("/login", login_body("nobody else", "x"), from_client("203.0.113.9"))), 429);
    EXPECT_EQ(status_of(post("/login", login_body("ann", "ann-pw"), from_client("203.0.113.9"))), 429) << "tripped by wrong ones";
    log_in("ann", "ann-pw", "X-Forwarded-For: 198.51.100.7\r\n");
}

// Guesses at cy's name from fifty-one clients make new devices wait; the browser she logged in with
// before is never held by them, whatever client it comes from.
TEST_F(Sessions, AUsersOwnDeviceIsNeverLockedOut) {
    restart_with({{"TALLY_TRUSTED_PROXIES", "127.0.0.1"}});
    log_in("bob", "bob-pw", "X-Forwarded-For: 198.51.100.1\r\n");
    const std::string bobs_device = last_device;
    log_in("cy", "cy-pw", "X-Forwarded-For: 198.51.100.1\r\n");
    const std::string device = last_device;
    ASSERT_FALSE(device.empty());
    for (int i = 0; i < 51; ++i)
        ASSERT_EQ(status_of(post("/login", login_body("cy", "guess"), from_client("203.0.113." + std::to_string(i)))), 404) << i;
    EXPECT_EQ(status_of(post("/login", login_body("cy", "guess"), from_client("203.0.113.99"))), 429);
    EXPECT_EQ(status_of(post("/login", login_body("cy", "cy-pw"), from_client("198.51.100.2"))), 429) << "a new device waits";
    EXPECT_EQ(status_of(post("/login", login_body("cy", "cy-pw"), from_client("198.51.100.2") + cookie_header(bobs_device))), 429)
        << "a device known for another name only";
    log_in("cy", "cy-pw", "X-Forwarded-For: 198.51.100.3\r\n" + cookie_header(device));
    EXPECT_EQ(last_device, device) << "a known device keeps its token";
    // a device that is no longer known is a new one
    run_sql(wd.db_file(), "DELETE FROM devices");
    EXPECT_EQ(status_of(post("/login", login_body("cy", "cy-pw"), from_client("198.51.100.4") + cookie_header(device))), 429);
}

// The reported fault: 8 right logins at once from one address got 429 for up to a fifth of them.
TEST_F(Sessions, RightLoginsAtOnceAreAllLetIn) {
    constexpr int clients = 8, each = 12;
    std::vector<int> statuses(clients * each);
    std::latch go(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            for (int n = 0; n < each; ++n)
                statuses[static_cast<std::size_t>(i * each + n)] =
                    status_of(post("/login", login_body("bob", "bob-pw"), std::string(json_type)));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), clients * each);
}

// A wrong password for a user whose password is stored as typed costs a hash's check, as a name that
// no user has does, so that the time of the answer tells no name apart: seen in the memory that such
// a check takes (64 MiB), not in a time, which a test must not depend on.
TEST_F(Sessions, AWrongPasswordOfAUserStoredAsTypedCostsAHashsCheck) {
    const std::size_t before = peak_resident_bytes(svc->pid());
    ASSERT_GT(before, 0u);
    EXPECT_EQ(status_of(post("/login", login_body("bob", "wrong"), std::string(json_type))), 404);
    EXPECT_GE(peak_resident_bytes(svc->pid()), before + (48u << 20));
}

// With sessions a name that no user has is one more wrong guess: its request log line and nothing
// else. A failure the service did not expect keeps its report.
TEST_F(Sessions, AnUnknownNameLeavesOnlyItsLogLine) {
    EXPECT_EQ(status_of(post("/login", login_body("nobody", "x"), std::string(json_type))), 404);
    svc->wait_out("\"/login\"\n");
    EXPECT_EQ(svc->err(), "");
    const std::string bob = log_in("bob", "bob-pw");
    run_sql(wd.db_file(), "DROP TABLE activities");
    EXPECT_EQ(status_of(get_as(bob, "/getTasks")), 500);
    EXPECT_NE(svc->wait_err("no such table: activities").find("[Recovery]"), std::string::npos);
}

// A client that finds a failure it can make with every request fills standard error no faster than
// ten reports a second; those held back are counted, in a line before the next report written.
TEST_F(Sessions, RecoveryReportsAreHeldToTenASecond) {
    const std::string bob = log_in("bob", "bob-pw");
    run_sql(wd.db_file(), "DROP TABLE activities");
    constexpr int failures = 100;
    for (int i = 0; i < failures; ++i) ASSERT_EQ(status_of(get_as(bob, "/getTasks")), 500) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(status_of(get_as(bob, "/getTasks")), 500);
    svc->wait_out("\"/getTasks\"\n");
    const std::string err = svc->err();
    // each report begins with the date and time of its logger
    std::map<std::string, int> per_second;
    const std::regex report("\n\n\x1b\\[31m(\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d) \\[Recovery\\]");
    int written = 0;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), report); it != std::sregex_iterator(); ++it) {
        ++written;
        ++per_second[(*it)[1].str()];
    }
    long held = 0;
    const std::regex held_line("recovery: (\\d+) reports? (?:was|were) held back: at most 10 are written a second\n");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), held_line); it != std::sregex_iterator(); ++it)
        held += std::stol((*it)[1].str());
    EXPECT_EQ(written + held, failures + 1) << err.substr(0, 2000);
    for (const auto& [second, n] : per_second) EXPECT_LE(n, 20) << second << ": a second of the clock meets two of the limit's";
    EXPECT_GT(held, 0);
}

// A logout whose session cannot be ended (a full disk) still drops this browser's cookie, and says
// that the session stays valid on the service.
TEST_F(Sessions, ALogoutThatCannotEndItsSessionStillLogsThisBrowserOut) {
    const std::string bob = log_in("bob", "bob-pw");
    run_sql(wd.db_file(), "CREATE TRIGGER full_disk BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    const std::string out = post_as(bob, "/logout", "{}");
    EXPECT_EQ(status_of(out), 500);
    EXPECT_EQ(header_of(out, "Set-Cookie"), "tally-session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
    EXPECT_EQ(header_of(out, "Cache-Control"), "no-store");
    EXPECT_EQ(body_of(out), refusal("session-not-ended", "This browser is logged out, but the service could not end its session: "
                                                         "it stays valid until it expires, or until tally-admin end-sessions ends it."));
    EXPECT_NE(svc->wait_err("database or disk is full").find("[Recovery]"), std::string::npos);
    EXPECT_EQ(status_of(get_as(bob, "/getTasks")), 200) << "as the reply said";
}

// A POST from a page of another site, by its Origin or else its Referer, is refused before anything
// runs; one that names the service's own origin, or none (a script), goes on.
TEST_F(Sessions, APostFromAnotherSitesPageIsRefused) {
    const std::string bob = log_in("bob", "bob-pw");
    const std::string cross_origin =
        refusal("cross-origin", "This request came from a page of another site: the service takes a POST from its own pages only.");
    struct row {
        std::string what, headers;
        bool refused;
    };
    const std::vector<row> cases = {
        {"neither Origin nor Referer", "", false},
        {"the service's own origin", "Origin: http://localhost:8080\r\n", false},
        {"in other letter case", "Origin: HTTP://LocalHost:8080\r\n", false},
        {"another site", "Origin: https://elsewhere.example\r\n", true},
        {"another port", "Origin: http://localhost:8081\r\n", true},
        {"another scheme", "Origin: https://localhost:8080\r\n", true},
        {"an opaque origin", "Origin: null\r\n", true},
        {"a Referer of another site", "Referer: https://elsewhere.example/page?x=1\r\n", true},
        {"a Referer of the service's own page", "Referer: http://localhost:8080/?view=today\r\n", false},
        {"a Referer with user information", "Referer: http://localhost:8080@elsewhere.example/\r\n", true},
        {"the Origin decides over the Referer", "Origin: http://localhost:8080\r\nReferer: https://elsewhere.example/\r\n", false},
        {"the proxy's host from a peer that is no trusted proxy", "X-Forwarded-Host: elsewhere.example\r\nOrigin: http://elsewhere.example\r\n", true},
    };
    const std::size_t stored = history().size();
    std::size_t passed = 0;
    for (const row& c : cases) {
        const std::string reply = post("/completeTask", completion(2, 1, 5), std::string(json_type) + cookie_header(bob) + c.headers);
        EXPECT_EQ(status_of(reply), c.refused ? 403 : 200) << c.what << "\n" << reply;
        if (c.refused) {
            EXPECT_EQ(body_of(reply), cross_origin) << c.what;
        } else {
            ++passed;
        }
    }
    EXPECT_EQ(history().size(), stored + passed);
    // before the login and the JSON guard: no cookie set, and a form is told where it came from
    const std::string login = post("/login", login_body("bob", "bob-pw"), std::string(json_type) + "Origin: https://elsewhere.example\r\n");
    EXPECT_EQ(status_of(login), 403);
    EXPECT_EQ(header_of(login, "Set-Cookie"), "");
    EXPECT_EQ(status_of(post("/logout", "x=1", "Content-Type: text/plain\r\n" + cookie_header(bob) + "Origin: null\r\n")), 403);
    EXPECT_EQ(status_of(get_as(bob, "/session")), 200);

    // behind a trusted proxy, the host it names is the service's own
    restart_with({{"TALLY_TRUSTED_PROXIES", "127.0.0.1"}});
    const std::string via_proxy = "X-Forwarded-Host: tally.example\r\nX-Forwarded-Proto: https\r\n";
    EXPECT_EQ(status_of(post("/login", login_body("bob", "bob-pw"), std::string(json_type) + via_proxy + "Origin: https://tally.example\r\n")), 200);
    EXPECT_EQ(status_of(post("/login", login_body("bob", "bob-pw"),
                             std::string(json_type) + via_proxy + "Origin: https://tally.example:443\r\n")), 200) << "the default port";
    EXPECT_EQ(status_of(post("/login", login_body("bob", "bob-pw"), std::string(json_type) + via_proxy + "Origin: http://localhost:8080\r\n")), 403);
}

// Two rewards at once cannot overdraw; two undos of one completion cannot both pass.
TEST_F(Sessions, ChecksHoldAgainstWritesAtOnce) {
    const std::string cy = log_in("cy", "cy-pw");
    // Two completions of 5 make the balance 10, exactly the price of one reward. Their times
    // differ so that the rows can be told apart.
    ASSERT_EQ(status_of(post_as(cy, "/completeTask", completion(3, 1, 5, "one"))), 200);
    ASSERT_EQ(status_of(post_as(cy, "/completeTask", completion(3, 1, 5, "two"))), 200);
    // Sends one body from 16 clients together and gives the number of 200 replies.
    const auto at_once = [&](const std::string& body) {
        constexpr int clients = 16;
        // Sized before the threads start, so each one writes an element of its own and no lock is
        // needed. The elements are read only after the joins.
        std::vector<int> statuses(clients);
        std::latch start(clients);
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i)
            threads.emplace_back([&, i] {
                // Connected before the latch, so that the time to connect does not spread the
                // requests out and hide a race.
                connection c;
                start.arrive_and_wait();
                c.send("POST /completeTask HTTP/1.1\r\nHost: x\r\n" + std::string(json_type) + cookie_header(cy) +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
                statuses[i] = status_of(c.read_reply());
            });
        for (auto& t : threads) t.join();
        return std::count(statuses.begin(), statuses.end(), 200);
    };
    // The first reward takes 10 - 10 = 0, and a second would make -10. More than one 200 would
    // mean that the check and the insert are not one step.
    EXPECT_EQ(at_once(completion(3, 2, -10, "reward")), 1) << "a balance of 10 pays for one reward";
    EXPECT_EQ(at_once(completion(3, 2, 10, "undo")), 1) << "one reward to take back";
    // 5 + 5 - 10 + 10 = 10, so no request that was refused left a row behind.
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT total(pointsGained) FROM history WHERE uid = 3"), std::vector<std::string>{"10.0"});
}

// The page's pairing of reversals and the completion check agree, on the table of cases that the
// page's and tally-admin's tests run too (tests/shared/reversal_cases.json): a member's entry is
// stored when its points are the task's own, or when the page pairs it as a reversal of an entry that
// the member recorded, and refused otherwise; a refused one is then recorded by an admin, whose
// entries the check does not pair, so that the history goes on as the case has it.
class SessionsReversals : public Sessions {
protected:
    void SetUp() override {
        std::ifstream in(TALLY_SOURCE_DIR "/tests/shared/reversal_cases.json");
        std::stringstream text;
        text << in.rdbuf();
        table = boost::json::parse(text.str());
        // members 1 and 2 start with 1,000 points each on a task of their own, so that no case meets the balance
        std::string sql = "INSERT INTO users VALUES (1, 'ann', 'ann-pw', 'member');"
                          "INSERT INTO users VALUES (2, 'bob', 'bob-pw', 'member');"
                          "INSERT INTO users VALUES (9, 'root', 'root-pw', 'admin');"
                          "INSERT INTO activities VALUES (1, 'Starting points', 1000);";
        for (const auto& [tid, points] : table.at("tasks").as_object()) {
            tasks[std::stoll(std::string(tid))] = points.as_int64();
            sql += "INSERT INTO activities VALUES (" + std::string(tid) + ", 'Task', " + std::to_string(points.as_int64()) + ");";
        }
        run_sql(wd.db_file(), sql);
        start();
    }
    void start_over() {
        run_sql(wd.db_file(), "DELETE FROM history; DELETE FROM entry_authors; INSERT INTO history VALUES (1, 1, 'start', 1000);"
                              "INSERT INTO history VALUES (2, 1, 'start', 1000);");
    }
    boost::json::value table;
    std::map<std::int64_t, std::int64_t> tasks;  // tid: points
};

TEST_F(SessionsReversals, AMemberTakesBackExactlyWhatThePagePairsOfTheirOwn) {
    const std::map<std::int64_t, std::string> members{{1, log_in("ann", "ann-pw")}, {2, log_in("bob", "bob-pw")}};
    const std::string admin = log_in("root", "root-pw");
    const boost::json::array& cases = table.at("pairing").as_array();
    ASSERT_GE(cases.size(), 10u);
    for (const boost::json::value& c : cases) {
        const std::string what(c.at("what").as_string());
        start_over();
        const boost::json::array& entries = c.at("history").as_array();
        std::vector<bool> by_member;  // per entry: whether its member recorded it
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const boost::json::array& e = entries[i].as_array();
            const std::int64_t uid = e.at(0).as_int64(), tid = e.at(1).as_int64(), points = e.at(2).as_int64();
            const std::string_view want = c.at("want").as_array().at(i).as_string();
            const bool own_reversal = want.starts_with("R") && by_member.at(std::stoul(std::string(want.substr(1))));
            const bool stored = points == tasks.at(tid) || own_reversal;
            const std::string reply = post_as(members.at(uid), "/completeTask", completion(uid, tid, points));
            EXPECT_EQ(status_of(reply), stored ? 200 : 403) << what << ", entry " << i << "\n" << reply;
            if (!stored) {
                ASSERT_EQ(status_of(post_as(admin, "/completeTask", completion(uid, tid, points))), 200) << what;
            }
            by_member.push_back(stored);
        }
        EXPECT_EQ(history().size(), entries.size() + 2) << what;
    }
}

// Who may take an entry back, end to end on the same table: the entry is put in by hand as the case
// has it, and the reversal posted as uid 1, a member or an admin. The cases within a minute of the
// day's end are the unit tests': the service's clock runs on while the test speaks to it.
TEST_F(SessionsReversals, WhoMayTakeAnEntryBack) {
    // a session reads its user's role afresh with every request
    const std::string ann = log_in("ann", "ann-pw");
    const boost::json::array& cases = table.at("undo").as_array();
    ASSERT_GE(cases.size(), 10u);
    int run = 0;
    for (const boost::json::value& c : cases) {
        const std::string what(c.at("what").as_string());
        const std::int64_t age = c.at("age").as_int64();
        if (std::llabs(std::llabs(age) - 86400) < 60) continue;
        ++run;
        start_over();
        const bool admin = c.at("admin").as_bool();
        const std::int64_t entry_uid = c.at("entry_uid").as_int64();
        run_sql(wd.db_file(), "UPDATE users SET role = '" + std::string(admin ? "admin" : "member") + "' WHERE uid = 1;"
                              "INSERT INTO history VALUES (" + std::to_string(entry_uid) + ", 4, 't', 10);" +
                              (c.at("author").is_null() ? std::string()
                                                        : "INSERT INTO entry_authors VALUES (last_insert_rowid(), " +
                                                              std::to_string(c.at("author").as_int64()) +
                                                              ", strftime('%s', 'now') - " + std::to_string(age) + ");"));
        const std::string reply = post_as(ann, "/completeTask", completion(entry_uid, 4, -10));
        if (c.at("want").is_null()) {
            EXPECT_EQ(status_of(reply), 200) << what << "\n" << reply;
        } else {
            EXPECT_EQ(status_of(reply), 403) << what << "\n" << reply;
            EXPECT_NE(body_of(reply).find("\"error\": \"" + std::string(c.at("want").as_string()) + "\""), std::string::npos)
                << what << "\n" << reply;
        }
    }
    EXPECT_GE(run, 8);
}

TEST(SessionsStart, StopsWithOneLineForABadSettingOrAFileWithoutTheTable) {
    const struct {
        std::string what, setting, drop, err;
    } cases[] = {
        {"an unknown value", "yes", "",
         "tally: TALLY_SESSIONS has the unknown value \"yes\": it must be \"on\" or \"off\"\n"},
        {"an empty value", "", "", "tally: TALLY_SESSIONS has the unknown value \"\": it must be \"on\" or \"off\"\n"},
        {"a file of version 1", "on", "DROP TABLE sessions; PRAGMA user_version = 1;",
         "tally: TALLY_SESSIONS is on, but the sessions table of ./database/data.db cannot be read: no such table: sessions "
         "(tally-admin upgrade adds it)\n"},
        {"a file without the devices", "on", "DROP TABLE devices;",
         "tally: TALLY_SESSIONS is on, but the devices table of ./database/data.db cannot be read: no such table: devices "
         "(tally-admin upgrade adds it)\n"},
        {"a file without the entries' authors", "on", "DROP TABLE entry_authors;",
         "tally: TALLY_SESSIONS is on, but the entry_authors table of ./database/data.db cannot be read: no such table: "
         "entry_authors (tally-admin upgrade adds it)\n"},
        // upgrade refuses a damaged file: the advice is the backup
        {"a damaged file", "on", "damaged",
         "tally: TALLY_SESSIONS is on, but the sessions table of ./database/data.db cannot be read: file is not a database "
         "(the file is damaged: tally-admin restore BACKUP puts the last good backup in its place)\n"},
    };
    for (const auto& c : cases) {
        workdir wd;
        if (c.drop == "damaged") write_file(wd.db_file(), std::string(4096, 'x'));
        else if (!c.drop.empty()) run_sql(wd.db_file(), c.drop);
        service::options o;
        o.sessions = c.setting;
        o.wait = false;
        service svc(wd.dir.path(), o);
        EXPECT_EQ(svc.wait_exit(std::chrono::seconds(5)), 2) << c.what;
        EXPECT_EQ(svc.err(), c.err) << c.what;
        EXPECT_EQ(svc.out(), "") << c.what;
    }
}

// With sessions off, the open service's route table, exactly: no route of sessions answers.
TEST(SessionsOff, HasNoRouteOfSessions) {
    workdir wd;
    service::options o;
    o.sessions = "off";
    service svc(wd.dir.path(), o);
    for (std::string reply : {get("/session"), post("/logout", "{}", std::string(json_type)), get("/events")})
        EXPECT_EQ(mask_date(reply), "HTTP/1.1 404 Not Found\r\nContent-Length: 18\r\nContent-Type: text/plain\r\n"
                                    "Date: <date>\r\n\r\n404 page not found");
    EXPECT_EQ(status_of(post("/completeTask", completion(77, 99, 1000), "Content-Type: text/plain\r\n")), 200);
    // and no origin guard
    EXPECT_EQ(status_of(post("/completeTask", completion(77, 99, 1000), "Origin: https://elsewhere.example\r\n")), 200);
}

// The open service spends a hash's check only where a name has no user, as it always did: a wrong
// password for a user stored as typed is compared at once (the memory of a check, 64 MiB, is not
// taken), and the name that no user has keeps its report.
TEST(SessionsOff, ComparesAPasswordStoredAsTypedAtOnceAndReportsAnUnknownName) {
    workdir wd;
    run_sql(wd.db_file(), "INSERT INTO users VALUES (2, 'bob', 'bob-pw', 'member');");
    service::options o;
    o.sessions = "off";
    service svc(wd.dir.path(), o);
    const std::size_t before = peak_resident_bytes(svc.pid());
    ASSERT_GT(before, 0u);
    EXPECT_EQ(status_of(post("/login", R"({"name": "bob", "password": "wrong"})")), 404);
    EXPECT_LT(peak_resident_bytes(svc.pid()), before + (16u << 20));
    EXPECT_EQ(status_of(post("/login", R"({"name": "nobody", "password": "wrong"})")), 404);
    EXPECT_NE(svc.wait_err("sql: no rows in result set").find("[Recovery]"), std::string::npos);
}

}  // namespace
}  // namespace tally::testing
