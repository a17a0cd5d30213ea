// Sessions on a real database file: started, found with their user read afresh, renewed once a week,
// ended; none found for a token that is malformed, unknown, expired, ended or whose user is gone; at
// most 16 a user; expired rows gone when a session starts; and a clear failure without the table.

#include "accounts/session_store.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "accounts/session_token.hpp"
#include "tests/support/service.hpp"

namespace tally::accounts {
namespace {

using tally::testing::run_sql;

// Time is passed to the store as an argument, so the tests can step to the exact second of a limit
// without sleeping.
constexpr std::int64_t t0 = 1'800'000'000;
constexpr std::int64_t day = 24 * 60 * 60;

class SessionStore : public ::testing::Test {
protected:
    // libsodium must be ready before the first token is made, and the tables must exist before the
    // users go in. User 1 is the admin ann, user 2 the member bob.
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        run_sql(db_file, tally::testing::shipped_schema());
        run_sql(db_file, "INSERT INTO users VALUES (1, 'ann', 'pw', 'admin'); INSERT INTO users VALUES (2, 'bob', 'pw', 'member');");
    }
    // A store error fails the test here and then reads as no session, so callers compare only the
    // inner optional.
    std::optional<session_found> find(const std::string& token, std::int64_t now) {
        auto found = sessions.find(token, now);
        EXPECT_TRUE(found) << found.error().text;
        return found ? *found : std::nullopt;
    }
    std::string start(std::int64_t uid, std::int64_t now, std::optional<std::string_view> replaced = std::nullopt) {
        auto token = sessions.start(uid, now, replaced);
        EXPECT_TRUE(token) << token.error().text;
        return token ? *token : std::string();
    }
    // The default condition "1" holds for every row. n starts at -1, so a query that fails cannot
    // pass for a count of zero.
    std::int64_t rows(const std::string& where = "1") {
        std::int64_t n = -1;
        auto counted = db.query("SELECT count(*) FROM sessions WHERE " + where);
        EXPECT_TRUE(counted && counted->next() && counted->read_into(n));
        return n;
    }

    // The order of these members matters: each is built from the one before it, and they are
    // destroyed in reverse, so the handle goes before the directory that holds its file.
    tally::testing::temp_dir dir;
    std::filesystem::path db_file = dir.path() / "data.db";
    store::db_handle db{"sqlite3", db_file.string()};
    session_store sessions{db};
};

TEST_F(SessionStore, AStartedSessionIsFoundWithItsUserAsTheyAreNow) {
    const std::string token = start(2, t0);
    auto found = find(token, t0 + 60);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uid, 2);
    EXPECT_EQ(found->name, "bob");
    EXPECT_EQ(found->role, "member");
    EXPECT_EQ(found->renewed_for, std::nullopt);
    // the file holds the token's digest only
    EXPECT_EQ(rows("id = '" + *session_token_digest(token) + "'"), 1);
    // Looks for a 20-character piece anywhere in the id, so a token stored with something around
    // it would show up too.
    EXPECT_EQ(rows("id LIKE '%" + token.substr(0, 20) + "%'"), 0);
    EXPECT_EQ(rows("created = " + std::to_string(t0) + " AND expires = " + std::to_string(t0 + 28 * day)), 1);

    // Changes the user behind the session's back: the same token must then give the new name and
    // role.
    run_sql(db_file, "UPDATE users SET name = 'robert', role = 'admin' WHERE uid = 2");
    found = find(token, t0 + 120);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "robert");
    EXPECT_EQ(found->role, "admin");
}

TEST_F(SessionStore, NoSessionForATokenThatIsNotLive) {
    const std::string token = start(2, t0);
    std::string tampered = token;
    // Picks a letter that differs from the one in place, so the token is sure to change while its
    // length stays the same.
    tampered[5] = tampered[5] == 'x' ? 'y' : 'x';
    EXPECT_EQ(find(tampered, t0), std::nullopt);
    EXPECT_EQ(find(new_session_token(), t0), std::nullopt);
    for (std::string_view malformed : {"", "x", "' OR 1=1 --"}) EXPECT_EQ(find(std::string(malformed), t0), std::nullopt);
    // The end is exclusive: at t0 + 28 days the session is dead, one second earlier it lives.
    // Asking for the later time first also shows that a lookup that finds it expired leaves the
    // row in place.
    EXPECT_EQ(find(token, t0 + 28 * day), std::nullopt) << "expired";
    EXPECT_TRUE(find(token, t0 + 28 * day - 1));

    const std::string ended = start(1, t0);
    ASSERT_TRUE(sessions.end(ended));
    EXPECT_EQ(find(ended, t0), std::nullopt);
    EXPECT_TRUE(sessions.end(ended)) << "ending twice is no failure";

    const std::string orphan = start(2, t0);
    // Takes the user away while the token is still within its four weeks, so only the missing user
    // can make the lookup fail.
    run_sql(db_file, "DELETE FROM users WHERE uid = 2");
    EXPECT_EQ(find(orphan, t0), std::nullopt);
}

TEST_F(SessionStore, ASessionInUseIsRenewedOnceAWeek) {
    const std::string token = start(1, t0);
    auto found = find(token, t0 + 7 * day - 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->renewed_for, std::nullopt);
    // One second past the week renews, while one second short of it did not. The new end counts
    // from this lookup, not from the old end: t0 + 7 days + 1 s + 28 days.
    found = find(token, t0 + 7 * day + 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->renewed_for, 28 * day);
    EXPECT_EQ(rows("expires = " + std::to_string(t0 + 7 * day + 1 + 28 * day)), 1);
    found = find(token, t0 + 8 * day);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->renewed_for, std::nullopt) << "renewed a day ago";
    // Day 30 is past the first end at day 28 but before the renewed one at day 35.
    EXPECT_TRUE(find(token, t0 + 30 * day)) << "lives four weeks from its renewal";
}

TEST_F(SessionStore, StartingKeepsTheTableSmall) {
    // One expired row belongs to each user, yet only bob starts sessions below: the cleanup is not
    // limited to the user who logs in.
    run_sql(db_file, "INSERT INTO sessions VALUES ('expired-a', 1, 0, " + std::to_string(t0) + ");"
                     "INSERT INTO sessions VALUES ('expired-b', 2, 0, 10);");
    std::vector<std::string> tokens;
    // The starts are a second apart, so the sessions have a clear order of age. Of 20, the limit
    // of 16 drops the first four, i = 0 to 3.
    for (int i = 0; i < 20; ++i) tokens.push_back(start(2, t0 + i));
    EXPECT_EQ(rows("id LIKE 'expired-%'"), 0);
    EXPECT_EQ(rows("uid = 2"), 16);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(find(tokens[i], t0 + 30).has_value(), i >= 4) << "the oldest go first: " << i;
    // another user's sessions are not counted against bob's
    const std::string ann = start(1, t0 + 40);
    EXPECT_TRUE(find(ann, t0 + 41));
    EXPECT_EQ(rows("uid = 2"), 16);
    // a login that carried a session replaces it
    const std::string again = start(1, t0 + 50, ann);
    EXPECT_EQ(find(ann, t0 + 51), std::nullopt);
    EXPECT_TRUE(find(again, t0 + 51));
    // A replaced value that is no token does not stop the login.
    EXPECT_TRUE(sessions.start(1, t0 + 60, std::string_view("not a token")));
}

TEST_F(SessionStore, WithoutTheTableEveryOperationFailsAndSaysSo) {
    run_sql(db_file, "DROP TABLE sessions");
    const auto check = sessions.check_table();
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().text, "no such table: sessions");
    const auto started = sessions.start(1, t0, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text, "no such table: sessions");
    // Uses a well-formed token, so the failure cannot be put down to the token's shape.
    const auto found = sessions.find(new_session_token(), t0);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text, "no such table: sessions");
    // The table now exists but has only an id column, so a check of the name alone would pass.
    run_sql(db_file, "CREATE TABLE sessions (id TEXT)");
    EXPECT_FALSE(sessions.check_table()) << "a table without the columns is no sessions table";
}

}  // namespace
}  // namespace tally::accounts
