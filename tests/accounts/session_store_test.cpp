// Sessions on a real database file: started, found with their user read afresh, renewed once a week,
// ended; none found for a token that is malformed, unknown, expired, ended or whose user is gone; at
// most 16 a user; expired rows gone when a session starts; writes made as a session, checked in the
// write itself; and a clear failure without the table.

#include "accounts/session_store.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include "accounts/api_tokens.hpp"
#include "accounts/required_tables.hpp"
#include "accounts/session_token.hpp"
#include "tests/support/service.hpp"

namespace tally::accounts {
namespace {

using tally::testing::run_sql;

constexpr std::int64_t t0 = 1'800'000'000;

credential as_cookie(std::string token) { return {credential::kind::session_cookie, std::move(token)}; }
credential as_api_token(std::string token) { return {credential::kind::api_token, std::move(token)}; }
constexpr std::int64_t day = 24 * 60 * 60;

class SessionStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        run_sql(db_file, tally::testing::shipped_schema());
        run_sql(db_file, "INSERT INTO users VALUES (1, 'ann', 'pw', 'admin'); INSERT INTO users VALUES (2, 'bob', 'pw', 'member');");
    }
    std::optional<live_session> find(const std::string& token, std::int64_t now) {
        auto found = sessions.find(as_cookie(token), now);
        EXPECT_TRUE(found) << found.error().text;
        return found ? *found : std::nullopt;
    }
    std::string start(std::int64_t uid, std::int64_t now, std::optional<std::string> replaced = std::nullopt) {
        auto token = sessions.start(uid, now, replaced ? std::optional(as_cookie(*replaced)) : std::nullopt);
        EXPECT_TRUE(token) << token.error().text;
        return token ? *token : std::string();
    }
    std::int64_t count(const std::string& table) {
        std::int64_t n = -1;
        auto counted = db.query("SELECT count(*) FROM " + table);
        EXPECT_TRUE(counted && counted->next() && counted->read_into(n));
        return n;
    }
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
    EXPECT_EQ(found->user, (session_user{2, "bob", "member"}));
    EXPECT_FALSE(found->user.is_admin());
    EXPECT_EQ(found->renewed_for, std::nullopt);
    // the file holds the token's digest only
    EXPECT_EQ(rows("id = '" + *session_token_digest(token) + "'"), 1);
    EXPECT_EQ(rows("id LIKE '%" + token.substr(0, 20) + "%'"), 0);
    EXPECT_EQ(rows("created = " + std::to_string(t0) + " AND expires = " + std::to_string(t0 + 28 * day)), 1);

    run_sql(db_file, "UPDATE users SET name = 'robert', role = 'admin' WHERE uid = 2");
    found = find(token, t0 + 120);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->user, (session_user{2, "robert", "admin"}));
    EXPECT_TRUE(found->user.is_admin());
}

TEST_F(SessionStore, NoSessionForATokenThatIsNotLive) {
    const std::string token = start(2, t0);
    std::string tampered = token;
    tampered[5] = tampered[5] == 'x' ? 'y' : 'x';
    EXPECT_EQ(find(tampered, t0), std::nullopt);
    EXPECT_EQ(find(new_session_token(), t0), std::nullopt);
    for (std::string_view malformed : {"", "x", "' OR 1=1 --"}) EXPECT_EQ(find(std::string(malformed), t0), std::nullopt);
    EXPECT_EQ(find(token, t0 + 28 * day), std::nullopt) << "expired";
    EXPECT_TRUE(find(token, t0 + 28 * day - 1));

    const std::string ended = start(1, t0);
    ASSERT_TRUE(sessions.end(as_cookie(ended)));
    EXPECT_EQ(find(ended, t0), std::nullopt);
    EXPECT_TRUE(sessions.end(as_cookie(ended))) << "ending twice is no failure";

    const std::string orphan = start(2, t0);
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
    run_sql(db_file, "INSERT INTO sessions VALUES ('expired-a', 1, 0, " + std::to_string(t0) + ");"
                     "INSERT INTO sessions VALUES ('expired-b', 2, 0, 10);");
    std::vector<std::string> tokens;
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
    EXPECT_TRUE(sessions.start(1, t0 + 60, as_cookie("not a token")));
}

// The check runs in the write: a session that is not live refuses it before the rule does; the rule
// sees the session's user as `me`; a refused write stores nothing; a stored one renews its session
// when that is due, once, and a refused one renews nothing.
TEST_F(SessionStore, AWriteAsASessionIsCheckedInTheWriteItself) {
    run_sql(db_file, "CREATE TABLE notes (uid INTEGER, text TEXT)");
    const std::string bob = start(2, t0);
    const std::string ann = start(1, t0);
    const std::string ended = start(2, t0);
    ASSERT_TRUE(sessions.end(as_cookie(ended)));
    std::string tampered = bob;
    tampered[5] = tampered[5] == 'x' ? 'y' : 'x';
    // a member writes for their own uid only; "no" is refused for everyone
    const session_rule rule("SELECT CASE WHEN ?4 = 'no' THEN 'refused' "
                            "WHEN NOT (SELECT admin FROM me) AND ?3 IS NOT (SELECT uid FROM me) THEN 'not-yours' END");
    const auto note = [&](const std::string& token, std::int64_t now, std::int64_t uid, const std::string& text) {
        auto done = sessions.write_as(as_cookie(token), now, rule, {uid, text}, {{"INSERT INTO notes VALUES (?, ?)", {uid, text}}});
        EXPECT_TRUE(done) << done.error().text;
        return done ? *done : session_write{};
    };
    const struct {
        std::string what, token;
        std::int64_t now, uid;
        std::string text;
        std::optional<std::string> refusal;
    } cases[] = {
        {"a member's own", bob, t0 + 60, 2, "mine", std::nullopt},
        {"a member's for another", bob, t0 + 60, 1, "yours", "not-yours"},
        {"an admin's for another", ann, t0 + 60, 2, "for bob", std::nullopt},
        {"the rule's own refusal", ann, t0 + 60, 1, "no", "refused"},
        {"a tampered token", tampered, t0 + 60, 2, "x", "no-session"},
        {"a malformed token", "' OR 1=1 --", t0 + 60, 2, "x", "no-session"},
        {"an ended session", ended, t0 + 60, 2, "x", "no-session"},
        {"an expired session", bob, t0 + 28 * day, 2, "x", "no-session"},
    };
    for (const auto& c : cases) {
        const std::int64_t before = count("notes");
        const session_write done = note(c.token, c.now, c.uid, c.text);
        EXPECT_EQ(done.refusal, c.refusal) << c.what;
        EXPECT_EQ(done.renewed_for, std::nullopt) << c.what;
        EXPECT_EQ(count("notes"), before + (c.refusal ? 0 : 1)) << c.what;
    }

    EXPECT_EQ(note(bob, t0 + 8 * day, 1, "yours").renewed_for, std::nullopt) << "a refused write renews nothing";
    EXPECT_EQ(rows("uid = 2 AND expires = " + std::to_string(t0 + 28 * day)), 1);
    const session_write renewing = note(bob, t0 + 8 * day, 2, "a week on");
    EXPECT_EQ(renewing.renewed_for, 28 * day);
    EXPECT_EQ(rows("uid = 2 AND expires = " + std::to_string(t0 + 36 * day)), 1);
    const session_write again = note(bob, t0 + 8 * day + 1, 2, "again");
    EXPECT_EQ(again.renewed_for, std::nullopt) << "renewed a second ago";
    // the row the write inserted, whether the renewal came after it or not (a new task's tid is read so)
    EXPECT_EQ(again.last.last_insert_id, renewing.last.last_insert_id + 1);
    EXPECT_EQ(again.last.last_insert_id, count("notes")) << "the notes' rowids count from 1";
}

// An API token, made as tally-admin makes one: found with its user as they are now, until it
// expires, is revoked, or its user is gone; never renewed, never ended by a logout; and its own
// kind: a session's token is no API token, nor the other way round.
TEST_F(SessionStore, AnApiTokenFindsItsUserUntilItExpiresOrGoes) {
    const auto make = [&](std::int64_t uid, std::optional<std::int64_t> expires) {
        const std::string token = new_api_token();
        run_sql(db_file, "INSERT INTO api_tokens (hash, uid, name, created, expires) VALUES ('" + *api_token_digest(token) + "', " +
                             std::to_string(uid) + ", 'script', " + std::to_string(t0) + ", " +
                             (expires ? std::to_string(*expires) : "NULL") + ")");
        return token;
    };
    const std::string forever = make(2, std::nullopt);
    const std::string for_a_day = make(1, t0 + day);
    const std::string of_gone = make(3, std::nullopt);
    const std::string session = start(2, t0);
    const auto user_of = [&](const credential& who, std::int64_t now) -> std::optional<session_user> {
        auto found = sessions.find(who, now);
        EXPECT_TRUE(found) << found.error().text;
        if (!found || !*found) return std::nullopt;
        EXPECT_EQ((*found)->renewed_for, std::nullopt);
        return (*found)->user;
    };
    EXPECT_EQ(user_of(as_api_token(forever), t0 + 400 * day), (session_user{2, "bob", "member"}));
    EXPECT_EQ(user_of(as_api_token(for_a_day), t0 + day - 1), (session_user{1, "ann", "admin"}));
    EXPECT_EQ(user_of(as_api_token(for_a_day), t0 + day), std::nullopt) << "expired";
    EXPECT_EQ(user_of(as_api_token(of_gone), t0), std::nullopt) << "uid 3 is no user";
    EXPECT_EQ(user_of(as_api_token(session), t0), std::nullopt) << "a session's token is no API token";
    EXPECT_EQ(user_of(as_cookie(forever), t0), std::nullopt) << "nor an API token a session's";
    EXPECT_EQ(user_of(as_cookie(forever.substr(api_token_prefix.size())), t0), std::nullopt) << "its random part names no session";
    EXPECT_FALSE(session_store::may_name_a_session(as_api_token(session)));
    EXPECT_TRUE(session_store::may_name_a_session(as_api_token(forever)));

    run_sql(db_file, "UPDATE users SET role = 'admin' WHERE uid = 2");
    EXPECT_EQ(user_of(as_api_token(forever), t0), (session_user{2, "bob", "admin"})) << "the role as it is now";
    ASSERT_TRUE(sessions.end(as_api_token(forever)));
    EXPECT_NE(user_of(as_api_token(forever), t0), std::nullopt) << "a logout does not end a token";
    EXPECT_EQ(*count_live_api_tokens(db, t0), 3);
    EXPECT_EQ(*count_live_api_tokens(db, t0 + day), 2);
    run_sql(db_file, "DELETE FROM api_tokens WHERE uid = 2");
    EXPECT_EQ(user_of(as_api_token(forever), t0), std::nullopt) << "revoked";

    // a write made with a token: its user is `me`, as a session's is; a dead token is no-session
    run_sql(db_file, "CREATE TABLE notes (uid INTEGER)");
    const session_rule rule("SELECT CASE WHEN NOT (SELECT admin FROM me) AND ?3 IS NOT (SELECT uid FROM me) THEN 'not-yours' END");
    const auto note = [&](const std::string& token, std::int64_t now, std::int64_t uid) {
        auto done = sessions.write_as(as_api_token(token), now, rule, {uid}, {{"INSERT INTO notes VALUES (?)", {uid}}});
        EXPECT_TRUE(done) << done.error().text;
        return done ? done->refusal : std::optional<std::string>("failed");
    };
    EXPECT_EQ(note(for_a_day, t0, 2), std::nullopt) << "an admin's token writes for anyone";
    EXPECT_EQ(note(for_a_day, t0 + day, 1), "no-session") << "expired";
    EXPECT_EQ(note(forever, t0, 2), "no-session") << "revoked";
    EXPECT_EQ(note("tally_' OR 1=1 --", t0, 2), "no-session");
    EXPECT_EQ(count("notes"), 1);
}

// A login that took its user's row from memory starts a session only on that row as the file has it:
// any column changed, the row gone, or another row first for the name, and nothing is stored.
TEST_F(SessionStore, AStartOnARowAsReadStandsOnlyOnTheRowAsItIs) {
    run_sql(db_file, "DROP TABLE users; CREATE TABLE users (uid INTEGER PRIMARY KEY, name TEXT COLLATE NOCASE, "
                     "password COLLATE NOCASE, role TEXT);"
                     "INSERT INTO users VALUES (2, 'bob', 'pw', 'member'); INSERT INTO users VALUES (3, 'cy', 42, 'member');");
    const struct {
        const char* what;
        user_as_read as_read;
        bool stands;
    } cases[] = {
        {"the row as it is", {"bob", 2, "pw", "member"}, true},
        {"another uid", {"bob", 5, "pw", "member"}, false},
        {"another password", {"bob", 2, "old", "member"}, false},
        {"a password that differs in case alone, in a column that ignores case", {"bob", 2, "PW", "member"}, false},
        {"a name that differs in case alone", {"Bob", 2, "pw", "member"}, false},
        {"another role", {"bob", 2, "pw", "admin"}, false},
        {"no row of that name", {"dan", 4, "pw", "member"}, false},
        // what a login reads as the digits of a stored number is no text in the file: it reads afresh
        {"a password stored as a number", {"cy", 3, "42", "member"}, false},
    };
    for (const auto& c : cases) {
        const std::int64_t before = rows();
        auto token = sessions.start_if_unchanged(c.as_read, t0, std::nullopt);
        ASSERT_TRUE(token) << c.what << ": " << token.error().text;
        EXPECT_EQ(token->has_value(), c.stands) << c.what;
        EXPECT_EQ(rows(), before + (c.stands ? 1 : 0)) << c.what;
        if (*token) {
            EXPECT_TRUE(find(**token, t0 + 1)) << c.what;
        }
    }
    // another row first for the name: the one that a login would read now
    run_sql(db_file, "DELETE FROM users WHERE uid = 2; INSERT INTO users VALUES (1, 'bob', 'pw', 'member');");
    auto token = sessions.start_if_unchanged({"bob", 2, "pw", "member"}, t0, std::nullopt);
    ASSERT_TRUE(token);
    EXPECT_FALSE(*token);
}

// A session found is remembered: looking it up again needs no statement (it is found while another
// connection holds the file's exclusive lock, which any read would wait for) until a commit changes the
// file; then the next lookup reads it afresh, and an ended session or a changed user counts at once.
TEST_F(SessionStore, ASessionIsRememberedUntilTheFileChanges) {
    const std::string bob = start(2, t0);
    const std::string ann = start(1, t0);
    ASSERT_TRUE(find(bob, t0 + 60));
    ASSERT_TRUE(find(ann, t0 + 60));
    EXPECT_EQ(sessions.remembered_sessions(), 2u);

    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(db_file.c_str(), &locker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto during = find(bob, t0 + 120);
    EXPECT_EQ(during ? std::optional(during->user) : std::nullopt, (session_user{2, "bob", "member"}));
    EXPECT_EQ(find(bob, t0 + 28 * day), std::nullopt) << "expired: told by the time alone";
    sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(locker);

    // as tally-admin rename-user, then end-sessions: every remembered session is read again
    run_sql(db_file, "UPDATE users SET role = 'admin' WHERE uid = 2");
    const auto renamed = find(bob, t0 + 180);
    ASSERT_TRUE(renamed);
    EXPECT_TRUE(renamed->user.is_admin());
    run_sql(db_file, "DELETE FROM sessions WHERE uid = 1");
    EXPECT_EQ(find(ann, t0 + 240), std::nullopt);
    EXPECT_TRUE(find(bob, t0 + 240));

    // this service's own end of a session counts at once too
    ASSERT_TRUE(sessions.end(as_cookie(bob)));
    EXPECT_EQ(find(bob, t0 + 300), std::nullopt);
    EXPECT_EQ(sessions.remembered_sessions(), 0u);
}

// what a stream of changes asks about the sessions it serves, every few seconds
TEST_F(SessionStore, EndedAmongNamesTheSessionsThatAreNoLongerLive) {
    run_sql(db_file, "INSERT INTO users VALUES (3, 'cy', 'pw', 'member')");
    const std::string live = start(1, t0), ended = start(1, t0), expired = start(2, t0), of_removed = start(3, t0);
    ASSERT_TRUE(sessions.end(as_cookie(ended)));
    run_sql(db_file, "UPDATE sessions SET expires = " + std::to_string(t0 + 30) + " WHERE uid = 2; DELETE FROM users WHERE uid = 3");
    const auto digest = [](const std::string& token) { return *session_token_digest(token); };
    const std::string never = digest(new_session_token());
    auto found = sessions.ended_among({digest(live), digest(ended), digest(expired), digest(of_removed), never}, t0 + 60);
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_EQ(*found, (std::vector<std::string>{digest(ended), digest(expired), digest(of_removed), never}));
    auto none = sessions.ended_among({}, t0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(SessionStore, WithoutTheTableEveryOperationFailsAndSaysSo) {
    run_sql(db_file, "DROP TABLE sessions");
    const auto check = check_required_tables(db);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().table, "sessions");
    EXPECT_EQ(check.error().error.text, "no such table: sessions");
    const auto started = sessions.start(1, t0, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text, "no such table: sessions");
    const auto found = sessions.find(as_cookie(new_session_token()), t0);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text, "no such table: sessions");
    const session_rule anything("SELECT NULL");
    const auto written = sessions.write_as(as_cookie(new_session_token()), t0, anything, {}, {{"DELETE FROM users", {}}});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, "no such table: sessions");
    run_sql(db_file, "CREATE TABLE sessions (id TEXT)");
    EXPECT_FALSE(check_required_tables(db)) << "a table without the columns is no sessions table";
    run_sql(db_file, "DROP TABLE sessions");
    run_sql(db_file, "CREATE TABLE sessions (id TEXT PRIMARY KEY, uid INTEGER, created INTEGER, expires INTEGER)");
    EXPECT_TRUE(check_required_tables(db));
    // the same for the tokens' table, which an older file lacks
    run_sql(db_file, "DROP TABLE api_tokens");
    const auto without_tokens = check_required_tables(db);
    ASSERT_FALSE(without_tokens);
    EXPECT_EQ(without_tokens.error().table, "api_tokens");
    const auto token = sessions.find(as_api_token(new_api_token()), t0);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().text, "no such table: api_tokens");
}

}  // namespace
}  // namespace tally::accounts
