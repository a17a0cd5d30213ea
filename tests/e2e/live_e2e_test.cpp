// A household's devices at once, with TALLY_SESSIONS=on, on the real binary and a real database file:
// completions sent with an Idempotency-Key, counted once however often and from however many clients
// they come, their first reply given again byte for byte.

#include <gtest/gtest.h>

#include <regex>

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
    std::size_t rows() { return column_texts(wd.db_file(), "SELECT rowid FROM history").size(); }

    workdir wd;
    std::unique_ptr<service> svc;
};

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
    ASSERT_EQ(status_of(send_request("POST /logout HTTP/1.1\r\nHost: x\r\n" + std::string(json_type) + "Cookie: " + bob +
                                     "\r\nContent-Length: 2\r\n\r\n{}")),
              204);
    EXPECT_EQ(status_of(complete(bob, body, key_a)), 401);
    EXPECT_EQ(rows(), 1u);
    const std::string back = log_in("bob", "bob-pw");
    EXPECT_EQ(body_of(complete(back, body, key_a)), echoed(2, 1, 5));
    EXPECT_EQ(rows(), 2u);
}

}  // namespace
}  // namespace tally::testing
