// Scripts' API tokens on the real binary with TALLY_SESSIONS=on, made by the real tally-admin: the
// README's phone shortcut and home-automation sensor run as written; a token acts as its user, with
// the user's role and checks, and never as a session of the page; a revoked, expired or password-
// changed token is 401 and stores nothing, from tally-admin or the page's Manage view; and the admin
// listener counts sessions and tokens.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <regex>

#include "tests/store/store_fixture.hpp"
#include "tests/support/process.hpp"
#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

using store::testing::column_texts;

constexpr std::string_view json_type = "Content-Type: application/json\r\n";
const std::string bad_token = "{\n    \"error\": \"bad-token\",\n    \"message\": \"This token is unknown, revoked or expired.\"\n}";

std::string bearer(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }

// The text between `from` and the next `until` in `text`, both left out; empty when `from` is not there.
std::string between(const std::string& text, std::string_view from, std::string_view until, std::size_t start = 0) {
    const std::size_t at = text.find(from, start);
    if (at == std::string::npos) return "";
    const std::size_t begin = at + from.size();
    return text.substr(begin, text.find(until, begin) - begin);
}

// ann (uid 1) is an admin and bob (uid 2) a member; task 1 is worth 5.
class Tokens : public ::testing::Test {
protected:
    void SetUp() override {
        run_sql(wd.db_file(), "INSERT INTO users VALUES (1, 'ann', 'ann-pw', 'admin'); INSERT INTO users VALUES (2, 'bob', 'bob-pw', 'member');"
                              "INSERT INTO activities VALUES (1, 'Dishes', 5);");
        service::options o;
        o.sessions = "on";
        o.env = {{"TALLY_ADMIN_LISTEN", "127.0.0.1:8081"}};
        svc = std::make_unique<service>(wd.dir.path(), o);
    }
    program_result admin(std::vector<std::string> args, std::string_view input = "") {
        args.insert(args.begin(), admin_binary().string());
        return run_program(args, wd.dir.path(), input);
    }
    // A token made by tally-admin, from the last line it printed.
    std::string token_of(std::vector<std::string> args) {
        args.insert(args.begin(), {"token", "add"});
        const program_result made = admin(args);
        EXPECT_EQ(made.status, 0) << made.err;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(made.out, m, std::regex("\n(tally_[A-Za-z0-9_-]{43})\n$"))) << made.out;
        return m.size() > 1 ? m[1].str() : "";
    }
    std::vector<std::string> history() { return column_texts(wd.db_file(), "SELECT uid || '/' || taskid || '/' || pointsGained FROM history"); }

    workdir wd;
    std::unique_ptr<service> svc;
};

TEST_F(Tokens, TheReadmesShortcutAndSensorRunAsWritten) {
    if (!on_path("curl")) GTEST_SKIP() << "curl is not installed";
    const std::string token = token_of({"bob", "--name", "phone shortcut", "--expires", "365"});
    const std::string section = between(read_file(source_dir() / "README.md"), "### Tokens for scripts", "\n## ");
    ASSERT_FALSE(section.empty());
    const auto here = [](std::string text) {
        for (std::size_t at; (at = text.find("https://tally.home.arpa")) != std::string::npos;)
            text.replace(at, 23, "http://127.0.0.1:8080");
        return text;
    };

    // the shortcut: its curl as it stands, with the token in TOKEN
    const std::string shortcut = here(between(section, "```sh\ncurl", "```"));
    ASSERT_NE(shortcut.find("/completeTask"), std::string::npos) << section;
    const program_result done = run_program({"bash", "-c", "set -e; curl" + shortcut}, {}, "", {{"TOKEN", token}});
    ASSERT_EQ(done.status, 0) << done.out << done.err;
    EXPECT_TRUE(std::regex_match(done.out, std::regex("\\{\n    \"uid\": 2,\n    \"tid\": 1,\n    \"time\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\",\n"
                                                      "    \"pointsGained\": 5\n\\}")))
        << done.out;
    EXPECT_EQ(history(), std::vector<std::string>{"2/1/5"}) << "stored as bob";
    run_sql(wd.db_file(), "INSERT INTO history VALUES (1, 1, 'ann''s', 5), (2, 1, 'earlier', 3)");

    // the sensor: its resource, with the header as its secret holds it, and its template's sum
    const std::string yaml = between(section, "```yaml\n", "```");
    std::smatch resource;
    ASSERT_TRUE(std::regex_search(yaml, resource, std::regex("resource: (\\S+)"))) << yaml;
    ASSERT_NE(yaml.find("Authorization: !secret tally_token"), std::string::npos) << yaml;
    ASSERT_NE(section.find("`tally_token: \"Bearer tally_...\"`"), std::string::npos);
    ASSERT_NE(yaml.find("selectattr('uid', 'eq', 2) | sum(attribute='pointsGained')"), std::string::npos) << yaml;
    const program_result read = run_program({"curl", "--silent", "--fail", "--header", "Authorization: Bearer " + token, here(resource[1])});
    ASSERT_EQ(read.status, 0) << read.err;
    const boost::json::value listed = boost::json::parse(read.out);
    std::int64_t bobs = 0;
    for (const boost::json::value& entry : listed.at("history").as_array())
        if (entry.at("uid").as_int64() == 2) bobs += entry.at("pointsGained").as_int64();
    EXPECT_EQ(bobs, 8) << read.out;
}

// A member's token is the member: their own completions only, no new task; an admin's adds tasks.
// Neither ever sets a cookie, nor opens the page's own routes.
TEST_F(Tokens, ATokenActsAsItsUserWithTheUsersRole) {
    const std::string bob = token_of({"bob"});
    const std::string ann = token_of({"ann", "--name", "hub"});
    const std::string own = R"({"uid": 2, "tid": 1, "time": "t", "pointsGained": 5})";
    const std::string task = R"({"name": "Bins", "points": 3})";
    const struct {
        std::string what, token, method, target, body;
        int status;
        std::string error;
    } cases[] = {
        {"a listing", bob, "GET", "/getTasks", "", 200, ""},
        {"whose token it is", bob, "GET", "/session", "", 200, ""},
        {"bob's own completion", bob, "POST", "/completeTask", own, 200, ""},
        {"a completion for ann", bob, "POST", "/completeTask", R"({"uid": 1, "tid": 1, "time": "t", "pointsGained": 5})", 403,
         "not-yours"},
        {"a member's new task", bob, "POST", "/addTask", task, 403, "admins-only"},
        {"an admin's new task", ann, "POST", "/addTask", task, 200, ""},
        {"a logout", bob, "POST", "/logout", "{}", 401, "no-session"},
        {"the names", bob, "GET", "/scripts/people.json", "", 401, "no-session"},
    };
    write_file(wd.dir.path() / "scripts" / "people.json", "{\"people\": []}\n");
    for (const auto& c : cases) {
        const std::string reply = c.method == "GET" ? get(c.target, bearer(c.token)) : post(c.target, c.body, std::string(json_type) + bearer(c.token));
        EXPECT_EQ(status_of(reply), c.status) << c.what << "\n" << reply;
        if (!c.error.empty()) {
            EXPECT_NE(body_of(reply).find("\"error\": \"" + c.error + "\""), std::string::npos) << c.what << reply;
        }
        EXPECT_EQ(header_of(reply, "Set-Cookie"), "") << c.what;
        EXPECT_EQ(header_of(reply, "Cache-Control"), "no-store") << c.what;
    }
    EXPECT_EQ(body_of(get("/session", bearer(bob))), "{\n    \"uid\": 2,\n    \"name\": \"bob\",\n    \"role\": \"member\"\n}");
    EXPECT_EQ(history(), std::vector<std::string>{"2/1/5"});
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT name FROM activities ORDER BY tid"), (std::vector<std::string>{"Dishes", "Bins"}));
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT count(*) FROM sessions"), std::vector<std::string>{"0"}) << "a token is no session";

    // a login beside a token logs in by its password, as ever, and leaves the token as it was
    const std::string login = post("/login", R"({"name": "bob", "password": "bob-pw"})", std::string(json_type) + bearer(bob));
    EXPECT_EQ(status_of(login), 200);
    EXPECT_NE(header_of(login, "Set-Cookie"), "");
    EXPECT_EQ(status_of(get("/getTasks", bearer(bob))), 200);
}

TEST_F(Tokens, ARevokedExpiredOrPasswordChangedTokenIs401AndStoresNothing) {
    const std::string revoked = token_of({"bob", "--name", "old phone"});
    const std::string expired = token_of({"bob", "--expires", "1"});
    const std::string changed = token_of({"ann"});
    const std::string kept = token_of({"bob", "--name", "kept"});
    ASSERT_EQ(admin({"token", "revoke", "1"}).status, 0);
    run_sql(wd.db_file(), "UPDATE api_tokens SET expires = strftime('%s', 'now') - 1 WHERE id = 2");
    ASSERT_EQ(admin({"set-password", "ann"}, "new-pw\n").status, 0);
    const std::string completion = R"({"uid": 2, "tid": 1, "time": "t", "pointsGained": 5})";
    for (const auto& [what, token] : {std::pair{"revoked", revoked}, {"expired", expired}, {"its password changed", changed},
                                      {"never made", "tally_" + std::string(43, 'A')}, {"of no token's form", std::string("x")}}) {
        for (const std::string& reply : {get("/getHistory", bearer(token)), post("/completeTask", completion, std::string(json_type) + bearer(token))}) {
            EXPECT_EQ(mask_date(reply),
                      "HTTP/1.1 401 Unauthorized\r\nCache-Control: no-store\r\nContent-Length: 89\r\n"
                      "Content-Type: application/json; charset=utf-8\r\nDate: <date>\r\nWww-Authenticate: Bearer error=\"invalid_token\"\r\n\r\n" +
                          bad_token)
                << what;
        }
    }
    EXPECT_EQ(history(), std::vector<std::string>{});
    EXPECT_EQ(status_of(post("/completeTask", completion, std::string(json_type) + bearer(kept))), 200) << "the others stay";
}

// A shortcut that sends its completion again with the same Idempotency-Key (no reply came) stores it
// once; what a token records is its user's, which the user takes back with the token.
TEST_F(Tokens, AKeyedCompletionIsStoredOnceAndItsUserTakesItBack) {
    const std::string bob = token_of({"bob"});
    const std::string keyed = std::string(json_type) + bearer(bob) + "Idempotency-Key: 0b7e6f7a-3c1d-4e2f-9a8b-1c2d3e4f5a6b\r\n";
    const std::string completion = R"({"uid": 2, "tid": 1, "time": "t", "pointsGained": 5})";
    const std::string first = post("/completeTask", completion, keyed);
    const std::string again = post("/completeTask", completion, keyed);
    EXPECT_EQ(status_of(first), 200) << first;
    EXPECT_EQ(status_of(again), 200) << again;
    EXPECT_EQ(body_of(again), body_of(first));
    EXPECT_EQ(history(), std::vector<std::string>{"2/1/5"});
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT uid FROM idempotency_keys"), std::vector<std::string>{"2"});
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT uid FROM entry_authors"), std::vector<std::string>{"2"});
    const std::string undo = post("/completeTask", R"({"uid": 2, "tid": 1, "time": "t", "pointsGained": -5})", std::string(json_type) + bearer(bob));
    EXPECT_EQ(status_of(undo), 200) << undo;
    EXPECT_EQ(history(), (std::vector<std::string>{"2/1/5", "2/1/-5"}));
}

// The page's Manage view ends a user's tokens as tally-admin does: a new password, a removal; an
// admin's script that sets its own user's password keeps its own token.
TEST_F(Tokens, ThePagesNewPasswordAndRemovalRevokeTheUsersTokens) {
    const std::string bob = token_of({"bob"});
    const std::string ann = token_of({"ann", "--name", "hub"});
    const std::string ann_other = token_of({"ann", "--name", "other"});
    const auto manage = [&](std::string_view target, std::string_view body) {
        return status_of(post(target, body, std::string(json_type) + bearer(ann)));
    };
    ASSERT_EQ(manage("/setPassword", R"({"uid": 2, "password": "bob-new"})"), 200);
    EXPECT_EQ(status_of(get("/getTasks", bearer(bob))), 401);
    ASSERT_EQ(manage("/setPassword", R"({"uid": 1, "password": "ann-new"})"), 200);
    EXPECT_EQ(status_of(get("/getTasks", bearer(ann))), 200) << "the token that set it";
    EXPECT_EQ(status_of(get("/getTasks", bearer(ann_other))), 401);
    const std::string again = token_of({"bob"});
    ASSERT_EQ(manage("/removePerson", R"({"uid": 2})"), 200);
    EXPECT_EQ(status_of(get("/getTasks", bearer(again))), 401);
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT name FROM api_tokens"), std::vector<std::string>{"hub"});
}

TEST_F(Tokens, TheAdminListenerCountsSessionsAndTokens) {
    token_of({"bob"});
    token_of({"ann", "--expires", "1"});
    run_sql(wd.db_file(), "INSERT INTO api_tokens (hash, uid, name, created, expires) VALUES ('gone', 2, 'x', 0, 1)");
    ASSERT_EQ(status_of(post("/login", R"({"name": "bob", "password": "bob-pw"})", std::string(json_type))), 200);
    const std::string metrics = body_of(send_request("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", false, 8081));
    EXPECT_NE(metrics.find("\ntally_sessions 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\ntally_api_tokens 2\n"), std::string::npos) << metrics;
    EXPECT_EQ(body_of(send_request("GET /readyz HTTP/1.1\r\nHost: x\r\n\r\n", false, 8081)), "ready\n");
    run_sql(wd.db_file(), "DROP TABLE api_tokens");
    EXPECT_EQ(body_of(send_request("GET /readyz HTTP/1.1\r\nHost: x\r\n\r\n", false, 8081)),
              "not ready: the api_tokens table cannot be read: no such table: api_tokens\n");
}

}  // namespace
}  // namespace tally::testing
