// A household's devices at once, with TALLY_SESSIONS=on, on the real binary and a real database file:
// completions sent with an Idempotency-Key, counted once however often and from however many clients
// they come, their first reply given again byte for byte; and the streams of changes (GET /events):
// their bytes, a completion and a task of tally-admin's seen on them, a reconnect after a restart
// that misses nothing, and streams that close with their session and past a user's sixteen.

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/process.hpp"

#include "tests/store/store_fixture.hpp"
#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

using store::testing::column_texts;

constexpr std::string_view json_type = "Content-Type: application/json\r\n";
constexpr std::string_view key_a = "0b9e4c1a-5f2d-4e8b-9a61-3c7d2e1f0a4b";

std::string refusal(std::string_view error, std::string_view message) {
    return "{\n    \"error\": \"" + std::string(error) + "\",\n    \"message\": \"" + std::string(message) + "\"\n}";
}

std::string completion(std::int64_t uid, std::int64_t tid, std::int64_t points, std::string_view time = "t") {
    return "{\"uid\": " + std::to_string(uid) + ", \"tid\": " + std::to_string(tid) + ", \"time\": \"" + std::string(time) +
           "\", \"pointsGained\": " + std::to_string(points) + "}";
}

std::string echoed(std::int64_t uid, std::int64_t tid, std::int64_t points, std::string_view time = "t") {
    return "{\n    \"uid\": " + std::to_string(uid) + ",\n    \"tid\": " + std::to_string(tid) + ",\n    \"time\": \"" +
           std::string(time) + "\",\n    \"pointsGained\": " + std::to_string(points) + "\n}";
}

// A request of POST /completeTask as a session, with a key when one is given.
std::string completion_request(const std::string& cookie, std::string_view body, std::string_view key) {
    return "POST /completeTask HTTP/1.1\r\nHost: x\r\n" + std::string(json_type) + "Cookie: " + cookie + "\r\n" +
           (key.empty() ? "" : "Idempotency-Key: " + std::string(key) + "\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// A made-up key for round `i`.
std::string key_of(int i) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", static_cast<unsigned>(i), static_cast<unsigned>(i));
    return text;
}

// ann is an admin, bob a member with 8 points; task 1 is worth 5, task 2 is a reward of -10.
class Live : public ::testing::Test {
protected:
    void SetUp() override {
        run_sql(wd.db_file(), "INSERT INTO users VALUES (1, 'ann', 'ann-pw', 'admin');"
                              "INSERT INTO users VALUES (2, 'bob', 'bob-pw', 'member');"
                              "INSERT INTO activities VALUES (1, 'Dishes', 5);"
                              "INSERT INTO activities VALUES (2, 'Movie night', -10);"
                              "INSERT INTO history VALUES (2, 1, 'before', 8);");
        service::options o;
        o.sessions = "on";
        svc = std::make_unique<service>(wd.dir.path(), o);
    }
    std::string log_in(std::string_view name, std::string_view password) {
        const std::string reply = post("/login", "{\"name\": \"" + std::string(name) + "\", \"password\": \"" +
                                                     std::string(password) + "\"}", json_type);
        EXPECT_EQ(status_of(reply), 200) << reply;
        std::smatch token;
        const std::string set = header_of(reply, "Set-Cookie");
        EXPECT_TRUE(std::regex_search(set, token, std::regex("^tally-session=([A-Za-z0-9_-]{43});"))) << set;
        return token.size() > 1 ? "tally-session=" + token[1].str() : "";
    }
    std::string complete(const std::string& cookie, std::string_view body, std::string_view key) {
        return send_request(completion_request(cookie, body, key));
    }
    std::string add_task(const std::string& cookie, std::string_view name) {
        return post("/addTask", "{\"name\": \"" + std::string(name) + "\", \"points\": 3}",
                    std::string(json_type) + "Cookie: " + cookie + "\r\n");
    }
    std::string log_out(const std::string& cookie) { return post("/logout", "{}", std::string(json_type) + "Cookie: " + cookie + "\r\n"); }
    std::size_t rows() { return column_texts(wd.db_file(), "SELECT rowid FROM history").size(); }
    void restart() {
        svc->kill();
        service::options o;
        o.sessions = "on";
        svc = std::make_unique<service>(wd.dir.path(), o);
    }
    void admin(std::vector<std::string> command) {
        command.insert(command.begin(), admin_binary().string());
        const program_result done = run_program(command, wd.dir.path());
        ASSERT_EQ(done.status, 0) << done.err;
    }

    workdir wd;
    std::unique_ptr<service> svc;
};

// An open stream of changes, and what has come on it.
class stream {
public:
    // Opens GET /events as the session of `cookie`, with `last_event_id` when it is not empty.
    stream(const std::string& cookie, std::string_view last_event_id = "") {
        c_.send("GET /events HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\nCookie: " + cookie + "\r\n" +
                (last_event_id.empty() ? "" : "Last-Event-ID: " + std::string(last_event_id) + "\r\n") + "\r\n");
        head_ = c_.read_until("\r\n\r\n");
    }
    const std::string& head() const { return head_; }
    // The next event (up to its blank line), or what came before the stream closed or fell silent.
    std::string next() { return c_.read_until("\n\n"); }
    // The hello's id, from the event `hello`; empty when it is none.
    static std::string hello_id(const std::string& event) {
        std::smatch id;
        return std::regex_match(event, id, std::regex("id: ([0-9a-f]{16}-[0-9]+)\nevent: hello\ndata: \\{\\}\n\n")) ? id[1].str() : "";
    }
    // Whether the service closed the stream (reading what it still sent).
    bool closed() {
        c_.read_to_close();
        return c_.closed_by_peer(std::chrono::milliseconds(0));
    }

private:
    connection c_;
    std::string head_;
};

// The epoch of an id, and the id of the same epoch at `sequence`.
std::string epoch_of(const std::string& id) { return id.substr(0, id.find('-')); }
std::string id_at(const std::string& id, int sequence) { return epoch_of(id) + "-" + std::to_string(sequence); }

std::string change(const std::string& id, std::string_view tables) {
    return "id: " + id + "\nevent: change\ndata: {\"tables\": [" + std::string(tables) + "]}\n\n";
}
constexpr std::string_view all_four = R"("history", "tasks", "users", "schedules")";

// Two devices of bob's send one tap at the same moment, round after round: each round stores one
// row, and both devices get the same reply, byte for byte.
TEST_F(Live, OneKeyFromTwoClientsAtOnceStoresOneRowAndBothGetOneReply) {
    const std::string phone = log_in("bob", "bob-pw");
    const std::string laptop = log_in("bob", "bob-pw");
    constexpr int rounds = 25;
    for (int i = 0; i < rounds; ++i) {
        const std::string key = key_of(i);
        const std::string body = completion(2, 1, 5, "tap " + std::to_string(i));
        connection first, second;
        // both whole requests are on their way before either reply is read
        first.send(completion_request(phone, body, key));
        second.send(completion_request(laptop, body, key));
        const std::string one = mask_date(first.read_reply());
        const std::string other = mask_date(second.read_reply());
        EXPECT_EQ(status_of(one), 200) << one;
        EXPECT_EQ(body_of(one), echoed(2, 1, 5, "tap " + std::to_string(i)));
        EXPECT_EQ(one, other) << "round " << i;
    }
    EXPECT_EQ(rows(), 1u + rounds);
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT count(*) FROM idempotency_keys WHERE uid = 2"),
              std::vector<std::string>{std::to_string(rounds)});
}

TEST_F(Live, AKeysFirstReplyComesAgainForItsUserAlone) {
    const std::string bob = log_in("bob", "bob-pw");
    const std::string ann = log_in("ann", "ann-pw");

    // stored once; the same key again, in either case and from another of bob's sessions, is the
    // same reply and no row; with another body too, since the key names the tap
    const std::string first = mask_date(complete(bob, completion(2, 1, 5), key_a));
    EXPECT_EQ(first.substr(0, first.find("Content-Length")), "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\n");
    EXPECT_EQ(body_of(first), echoed(2, 1, 5));
    const std::string bob_again = log_in("bob", "bob-pw");
    std::string upper(key_a);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const auto& [cookie, body, key] : {std::tuple{bob, completion(2, 1, 5), std::string(key_a)},
                                            {bob, completion(2, 1, 5), upper},
                                            {bob_again, completion(2, 1, 5), std::string(key_a)},
                                            {bob, completion(2, 1, 5, "later"), std::string(key_a)}})
        EXPECT_EQ(mask_date(complete(cookie, body, key)), first) << key << " " << body;
    EXPECT_EQ(rows(), 2u);
    // ann's key of the same text is a tap of hers
    EXPECT_EQ(body_of(complete(ann, completion(2, 1, 5, "ann's"), key_a)), echoed(2, 1, 5, "ann's"));
    EXPECT_EQ(rows(), 3u);

    // a refusal is kept too: bob's 18 points cover one reward of 10, not two; the second is refused,
    // and stays refused with its key after he has earned enough
    const std::string reward_1 = key_of(101), reward_2 = key_of(102);
    EXPECT_EQ(status_of(complete(bob, completion(2, 2, -10, "r1"), reward_1)), 200);
    const std::string refused = mask_date(complete(bob, completion(2, 2, -10, "r2"), reward_2));
    EXPECT_EQ(status_of(refused), 403);
    EXPECT_EQ(body_of(refused), refusal("balance", "That would take the user's total below zero."));
    EXPECT_EQ(status_of(complete(bob, completion(2, 1, 5, "earned"), key_of(103))), 200);
    EXPECT_EQ(mask_date(complete(bob, completion(2, 2, -10, "r2"), reward_2)), refused);
    EXPECT_EQ(status_of(complete(bob, completion(2, 2, -10, "r2"), key_of(104))), 200) << "a new tap is a new key";
    EXPECT_EQ(rows(), 6u);
}

// A member's completion of a task that needs approval waits for an admin (202): sent again with its
// key, it is the same 202, and one completion waits.
TEST_F(Live, AKeyOfACompletionThatWaitsForApprovalIsKeptToo) {
    run_sql(wd.db_file(), "INSERT INTO task_settings (tid, approval) VALUES (1, 1)");
    const std::string bob = log_in("bob", "bob-pw");
    const std::string first = mask_date(complete(bob, completion(2, 1, 5, "waits"), key_a));
    EXPECT_EQ(status_of(first), 202) << first;
    EXPECT_EQ(body_of(first), echoed(2, 1, 5, "waits"));
    EXPECT_EQ(mask_date(complete(bob, completion(2, 1, 5, "waits"), key_a)), first);
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT count(*) FROM approvals"), std::vector<std::string>{"1"});
    // the task needs no approval any more: the key still has its reply, and nothing more is stored
    run_sql(wd.db_file(), "UPDATE task_settings SET approval = 0 WHERE tid = 1");
    EXPECT_EQ(mask_date(complete(bob, completion(2, 1, 5, "waits"), key_a)), first);
    EXPECT_EQ(rows(), 1u);
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT count(*) FROM approvals"), std::vector<std::string>{"1"});
}

TEST_F(Live, AKeyThatIsNoUuidIsRefusedAndKeepsNothing) {
    const std::string bob = log_in("bob", "bob-pw");
    const std::string bad = refusal("bad-idempotency-key", "An Idempotency-Key is a UUID: 8-4-4-4-12 hex digits.");
    const std::string body = completion(2, 1, 5);
    const std::string head = "POST /completeTask HTTP/1.1\r\nHost: x\r\n" + std::string(json_type) + "Cookie: " + bob + "\r\n" +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const std::string& keys : {std::string("Idempotency-Key: 1\r\n"), "Idempotency-Key: " + std::string(key_a) + "0\r\n",
                                    "Idempotency-Key: {" + std::string(key_a) + "}\r\n",
                                    std::string("Idempotency-Key: \r\n"),
                                    "Idempotency-Key: " + std::string(key_a) + "\r\nIdempotency-Key: " + key_of(1) + "\r\n"}) {
        const std::string reply = send_request(head + keys + "\r\n" + body);
        EXPECT_EQ(status_of(reply), 400) << keys;
        EXPECT_EQ(body_of(reply), bad) << keys;
    }
    EXPECT_EQ(rows(), 1u);
    EXPECT_EQ(column_texts(wd.db_file(), "SELECT count(*) FROM idempotency_keys"), std::vector<std::string>{"0"});

    // without a live session nothing is kept: the same key goes through once bob is back
    ASSERT_EQ(status_of(log_out(bob)), 204);
    EXPECT_EQ(status_of(complete(bob, body, key_a)), 401);
    EXPECT_EQ(rows(), 1u);
    const std::string back = log_in("bob", "bob-pw");
    EXPECT_EQ(body_of(complete(back, body, key_a)), echoed(2, 1, 5));
    EXPECT_EQ(rows(), 2u);
}

// What a page sees: the stream's head, its hello, and a change for each change whoever made it, the
// refused ones making none.
TEST_F(Live, AStreamHasAChangeForEveryChangeWhoeverMadeIt) {
    const std::string bob = log_in("bob", "bob-pw");
    const std::string ann = log_in("ann", "ann-pw");
    stream s(bob);
    EXPECT_EQ(mask_date(s.head()), "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\n"
                                    "Content-Type: text/event-stream\r\nDate: <date>\r\n\r\n");
    const std::string hello = s.next();
    const std::string id = stream::hello_id(hello);
    ASSERT_EQ(id_at(id, 0), id) << hello;

    // ann's completion for bob, on another session of another user's: history
    ASSERT_EQ(status_of(complete(ann, completion(2, 1, 5), "")), 200);
    EXPECT_EQ(s.next(), change(id_at(id, 1), R"("history")"));
    // a refusal changes nothing; a new task of ann's does
    ASSERT_EQ(status_of(complete(bob, completion(1, 1, 5), "")), 403);
    ASSERT_EQ(status_of(add_task(ann, "Bins")), 200);
    EXPECT_EQ(s.next(), change(id_at(id, 2), R"("tasks")"));
    // tally-admin, another process: its tables cannot be told apart
    admin({"add-task", "Windows", "7"});
    EXPECT_EQ(s.next(), change(id_at(id, 3), all_four));
    // and a replayed key stores nothing, so it changes nothing
    ASSERT_EQ(status_of(complete(bob, completion(2, 1, 5), key_a)), 200);
    EXPECT_EQ(s.next(), change(id_at(id, 4), R"("history")"));
    ASSERT_EQ(status_of(complete(bob, completion(2, 1, 5), key_a)), 200);
    admin({"set-points", "3", "8"});
    EXPECT_EQ(s.next(), change(id_at(id, 5), all_four));
    // the household run from the page: a new person is the users'
    ASSERT_EQ(status_of(post("/addPerson", R"({"name": "cy", "role": "member", "password": "cy-pw"})",
                             std::string(json_type) + "Cookie: " + ann + "\r\n")),
              200);
    EXPECT_EQ(s.next(), change(id_at(id, 6), R"("users")"));
}

// A reconnect says where it was: it gets what it missed, as one change, or everything when the
// service cannot tell (after a restart, or an id that is none of its own).
TEST_F(Live, AReconnectMissesNothingAlsoAfterARestart) {
    const std::string bob = log_in("bob", "bob-pw");
    std::string id;
    {
        stream s(bob);
        id = stream::hello_id(s.next());
        ASSERT_FALSE(id.empty());
    }
    // bob's page is away: a completion, a task of tally-admin's, a completion
    ASSERT_EQ(status_of(complete(bob, completion(2, 1, 5, "away 1"), "")), 200);
    {
        stream s(bob, id);
        EXPECT_EQ(s.next(), "id: " + id_at(id, 1) + "\nevent: hello\ndata: {}\n\n");
        EXPECT_EQ(s.next(), change(id_at(id, 1), R"("history")"));
    }
    ASSERT_EQ(status_of(add_task(log_in("ann", "ann-pw"), "Bins")), 200);
    ASSERT_EQ(status_of(complete(bob, completion(2, 1, 5, "away 2"), "")), 200);
    const struct {
        std::string what, last_event_id, catch_up;  // empty: none
    } cases[] = {
        {"from the start", id_at(id, 0), change(id_at(id, 3), R"("history", "tasks")")},
        {"from the last but one", id_at(id, 2), change(id_at(id, 3), R"("history")")},
        {"from the last", id_at(id, 3), ""},
        {"from ahead of the last", id_at(id, 4), change(id_at(id, 3), all_four)},
        {"from another epoch", "0123456789abcdef-3", change(id_at(id, 3), all_four)},
        {"from what is no id", "banana", change(id_at(id, 3), all_four)},
        {"from a signed number", epoch_of(id) + "-+3", change(id_at(id, 3), all_four)},
    };
    for (const auto& c : cases) {
        stream s(bob, c.last_event_id);
        EXPECT_EQ(s.next(), "id: " + id_at(id, 3) + "\nevent: hello\ndata: {}\n\n") << c.what;
        if (!c.catch_up.empty()) {
            EXPECT_EQ(s.next(), c.catch_up) << c.what;
        }
    }
    // the next thing on a stream that was up to date is the next change, nothing before
    stream up_to_date(bob, id_at(id, 3));
    EXPECT_EQ(up_to_date.next(), "id: " + id_at(id, 3) + "\nevent: hello\ndata: {}\n\n");
    ASSERT_EQ(status_of(complete(bob, completion(2, 1, 5, "now"), "")), 200);
    EXPECT_EQ(up_to_date.next(), change(id_at(id, 4), R"("history")"));
    id = id_at(id, 4);

    // the service restarts: a new epoch, and a page that was at the last change gets everything
    const std::string before = id;
    restart();
    admin({"add-task", "Windows", "7"});
    stream s(bob, before);
    const std::string hello = s.next();
    const std::string after = stream::hello_id(hello);
    ASSERT_FALSE(after.empty()) << hello;
    EXPECT_NE(epoch_of(after), epoch_of(before));
    EXPECT_EQ(s.next(), change(after, all_four));
}

TEST_F(Live, AStreamClosesWithItsSessionAndPastSixteen) {
    const std::string bob = log_in("bob", "bob-pw");
    const std::string bob_elsewhere = log_in("bob", "bob-pw");
    const std::string ann = log_in("ann", "ann-pw");
    stream at_logout(bob), stays(bob_elsewhere), anns(ann);
    for (stream* s : {&at_logout, &stays, &anns}) ASSERT_FALSE(stream::hello_id(s->next()).empty());
    ASSERT_EQ(status_of(log_out(bob)), 204);
    EXPECT_TRUE(at_logout.closed());
    EXPECT_EQ(status_of(stream(bob).head()), 401) << "an ended session opens no stream";

    // tally-admin ends bob's other session: its stream closes, ann's stays
    admin({"end-sessions", "bob"});
    EXPECT_TRUE(stays.closed());
    ASSERT_EQ(status_of(complete(ann, completion(1, 1, 5), "")), 200);
    EXPECT_NE(anns.next().find("event: change"), std::string::npos);

    // an admin's new password for bob ends his sessions, and their streams
    const std::string bob_again = log_in("bob", "bob-pw");
    stream of_old_password(bob_again);
    ASSERT_FALSE(stream::hello_id(of_old_password.next()).empty());
    ASSERT_EQ(status_of(post("/setPassword", R"({"uid": 2, "password": "bob-pw"})", std::string(json_type) + "Cookie: " + ann + "\r\n")),
              200);
    EXPECT_TRUE(of_old_password.closed());

    // a login from the browser that had a session ends that one, and its stream
    const std::string before = log_in("bob", "bob-pw");
    stream replaced(before);
    ASSERT_FALSE(stream::hello_id(replaced.next()).empty());
    const std::string relogin = post("/login", R"({"name": "bob", "password": "bob-pw"})",
                                     std::string(json_type) + "Cookie: " + before + "\r\n");
    ASSERT_EQ(status_of(relogin), 200);
    EXPECT_TRUE(replaced.closed());

    // sixteen streams a user: a seventeenth closes the oldest
    std::vector<std::unique_ptr<stream>> many;
    for (int i = 0; i < 16; ++i) {
        many.push_back(std::make_unique<stream>(ann));
        ASSERT_FALSE(stream::hello_id(many.back()->next()).empty()) << i;
    }
    EXPECT_TRUE(anns.closed()) << "ann's first stream was the oldest of seventeen";
    ASSERT_EQ(status_of(complete(ann, completion(1, 1, 5), "")), 200);
    for (auto& s : many) EXPECT_NE(s->next().find("event: change"), std::string::npos);
}

}  // namespace
}  // namespace tally::testing
