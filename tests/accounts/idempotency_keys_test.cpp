// Replies kept by idempotency key, on a real database file: which texts are keys; a key's first reply
// given again with nothing stored, a refusal too, and only for the user who sent it; nothing kept
// without a live session or when the write fails; one write stored for one key sent from many
// threads at once; old keys swept.

#include "accounts/idempotency_keys.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <latch>
#include <thread>

#include "tests/support/service.hpp"

namespace tally::accounts {

void PrintTo(const kept_reply& r, std::ostream* os) { *os << r.status << " " << ::testing::PrintToString(r.body); }

namespace {

using tally::testing::run_sql;

constexpr std::int64_t t0 = 1'800'000'000;
constexpr std::int64_t day = 24 * 60 * 60;
constexpr std::string_view key_a = "0b9e4c1a-5f2d-4e8b-9a61-3c7d2e1f0a4b";
constexpr std::string_view key_b = "7d1e2f3a-4b5c-4d6e-8f70-81a2b3c4d5e6";

credential as_cookie(std::string token) { return {credential::kind::session_cookie, std::move(token)}; }

TEST(IdempotencyKey, IsAUuidOfEitherCaseInLowerCase) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"0b9e4c1a-5f2d-4e8b-9a61-3c7d2e1f0a4b", "0b9e4c1a-5f2d-4e8b-9a61-3c7d2e1f0a4b"},
        {"0B9E4C1A-5F2D-4E8B-9A61-3C7D2E1F0A4B", "0b9e4c1a-5f2d-4e8b-9a61-3c7d2e1f0a4b"},
        {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
        {"", std::nullopt},
        {"0b9e4c1a5f2d4e8b9a613c7d2e1f0a4b", std::nullopt},          // no hyphens
        {"0b9e4c1a-5f2d-4e8b-9a61-3c7d2e1f0a4", std::nullopt},        // one digit short
        {"0b9e4c1a-5f2d-4e8b-9a61-3c7d2e1f0a4bc", std::nullopt},      // one digit more
        {"0b9e4c1a-5f2d-4e8b-9a61-3c7d2e1f0a4g", std::nullopt},       // not a hex digit
        {"0b9e4c1a5-f2d-4e8b-9a61-3c7d2e1f0a4b", std::nullopt},       // a hyphen out of place
        {"{0b9e4c1a-5f2d-4e8b-9a61-3c7d2e1f0a4}", std::nullopt},      // braces
        {" 0b9e4c1a-5f2d-4e8b-9a61-3c7d2e1f0a4", std::nullopt},       // a blank
        {"urn:uuid:0b9e4c1a-5f2d-4e8b-9a61-3c7d2e1f0a4b", std::nullopt},
        {"' OR 1=1 --", std::nullopt},
    };
    for (const auto& [value, want] : cases) {
        const std::optional<std::string> key = idempotency_key_of(value);
        EXPECT_EQ(key, want ? std::optional<std::string>(*want) : std::nullopt) << value;
    }
}

// Writes a note as a session, once per key: a note of a negative number is refused ("negative"), and
// so is one while the user has `limit` notes or more (?5), so that the rule can change its mind.
class IdempotencyKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        run_sql(db_file, tally::testing::shipped_schema());
        run_sql(db_file, "INSERT INTO users VALUES (1, 'ann', 'pw', 'admin'); INSERT INTO users VALUES (2, 'bob', 'pw', 'member');"
                         "CREATE TABLE notes (uid INTEGER, n INTEGER)");
        ann = start(1);
        bob = start(2);
    }
    std::string start(std::int64_t uid) {
        auto token = sessions.start(uid, t0, std::nullopt);
        EXPECT_TRUE(token) << token.error().text;
        return token ? *token : std::string();
    }
    store::result<keyed_write> note(const std::string& token, std::string_view key, std::int64_t n, std::int64_t limit = 100,
                                    std::int64_t now = t0 + 60) {
        static const session_rule rule(
            "SELECT CASE WHEN ?3 < 0 THEN 'negative' WHEN (SELECT count(*) FROM notes WHERE uid = (SELECT uid FROM me)) >= ?4 "
            "THEN 'full' END");
        const std::int64_t uid = token == ann ? 1 : 2;  // every other session here is bob's
        return keys.write_once_as(as_cookie(token), now, key, rule, {n, limit}, {{"INSERT INTO notes VALUES (?, ?)", {uid, n}}},
                                  {200, "noted " + std::to_string(n)},
                                  [n](std::string_view why) -> std::optional<kept_reply> {
                                      // "full" says to write it otherwise: not kept
                                      if (why == "full" && n == 99) return std::nullopt;
                                      return kept_reply{403, std::string(why) + " " + std::to_string(n)};
                                  });
    }
    std::int64_t count(const std::string& sql) {
        std::int64_t n = -1;
        auto counted = db.query(sql);
        EXPECT_TRUE(counted && counted->next() && counted->read_into(n));
        return n;
    }
    std::int64_t notes() { return count("SELECT count(*) FROM notes"); }
    std::int64_t kept() { return count("SELECT count(*) FROM idempotency_keys"); }

    tally::testing::temp_dir dir;
    std::filesystem::path db_file = dir.path() / "data.db";
    store::db_handle db{"sqlite3", db_file.string()};
    session_store sessions{db};
    idempotency_keys keys{sessions};
    std::string ann, bob;
};

TEST_F(IdempotencyKeys, AKeysFirstReplyIsGivenAgainAndNothingMoreIsStored) {
    const struct {
        std::string what;
        std::string_view key;
        std::int64_t n;
        kept_reply reply;
        bool replayed;
        std::int64_t notes, kept;
    } steps[] = {
        {"the first", key_a, 1, {200, "noted 1"}, false, 1, 1},
        {"the same again", key_a, 1, {200, "noted 1"}, true, 1, 1},
        {"the same key with another body", key_a, 7, {200, "noted 1"}, true, 1, 1},
        {"another key", key_b, 2, {200, "noted 2"}, false, 2, 2},
    };
    for (const auto& s : steps) {
        auto done = note(bob, s.key, s.n);
        ASSERT_TRUE(done) << s.what << ": " << done.error().text;
        EXPECT_EQ(done->write.refusal, std::nullopt) << s.what;
        EXPECT_EQ(done->reply, s.reply) << s.what;
        EXPECT_EQ(done->replayed, s.replayed) << s.what;
        EXPECT_EQ(notes(), s.notes) << s.what;
        EXPECT_EQ(kept(), s.kept) << s.what;
    }
    // another session of bob's (another device) is bob too
    const std::string bob_on_a_phone = start(2);
    auto again = note(bob_on_a_phone, key_a, 1);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->replayed);
    EXPECT_EQ(again->reply, (kept_reply{200, "noted 1"}));
    // keys are the user's: ann's key_a is a tap of her own
    auto anns = note(ann, key_a, 3);
    ASSERT_TRUE(anns);
    EXPECT_FALSE(anns->replayed);
    EXPECT_EQ(anns->reply, (kept_reply{200, "noted 3"}));
    EXPECT_EQ(notes(), 3);
}

TEST_F(IdempotencyKeys, ARefusalIsKeptAndGivenAgainWhateverTheRuleSaysNow) {
    // refused while bob has a note, then allowed once the limit is higher: the key keeps its refusal
    ASSERT_TRUE(note(bob, key_b, 1));
    auto refused = note(bob, key_a, 5, 1);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reply, (kept_reply{403, "full 5"}));
    EXPECT_FALSE(refused->replayed);
    auto again = note(bob, key_a, 5, 100);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->reply, (kept_reply{403, "full 5"}));
    EXPECT_TRUE(again->replayed);
    EXPECT_EQ(notes(), 1);
    // and a stored one stays stored when the rule would refuse it now
    auto stored_then_full = note(bob, key_b, 1, 1);
    ASSERT_TRUE(stored_then_full);
    EXPECT_EQ(stored_then_full->reply, (kept_reply{200, "noted 1"}));
    EXPECT_TRUE(stored_then_full->replayed);
    EXPECT_EQ(notes(), 1);
    EXPECT_EQ(kept(), 2);
}

// a refusal that the caller does not keep (it writes the request elsewhere and tries again)
TEST_F(IdempotencyKeys, ARefusalTheCallerDoesNotKeepLeavesTheKeyFree) {
    auto passed = note(bob, key_a, 99, 0);
    ASSERT_TRUE(passed) << passed.error().text;
    EXPECT_EQ(passed->write.refusal, "full");
    EXPECT_EQ(kept(), 0);
    auto stored = note(bob, key_a, 99, 100);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->reply, (kept_reply{200, "noted 99"}));
    EXPECT_FALSE(stored->replayed);
    // and once the key has a reply, the same refusal finds it (the second write of a kept refusal is
    // not made: the caller tries again, and that try finds the key)
    auto again = note(bob, key_a, 99, 100);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->replayed);
}

TEST_F(IdempotencyKeys, NothingIsKeptWithoutALiveSessionOrWhenTheWriteFails) {
    ASSERT_TRUE(sessions.end(as_cookie(ann)));
    for (const std::string& token : {ann, std::string("not a token"), std::string(43, 'A')}) {
        auto done = note(token, key_a, 1);
        ASSERT_TRUE(done) << done.error().text;
        EXPECT_EQ(done->write.refusal, std::string(no_session_refusal));
    }
    EXPECT_EQ(kept(), 0);
    // the write fails: neither the note nor the key stays, and the key may come again
    run_sql(db_file, "CREATE TRIGGER no_sevens BEFORE INSERT ON notes WHEN NEW.n = 7 BEGIN SELECT RAISE(ABORT, 'no sevens'); END");
    auto failed = note(bob, key_a, 7);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "no sevens");
    EXPECT_EQ(notes(), 0);
    EXPECT_EQ(kept(), 0);
    run_sql(db_file, "DROP TRIGGER no_sevens");
    auto done = note(bob, key_a, 7);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->reply, (kept_reply{200, "noted 7"}));
    EXPECT_FALSE(done->replayed);
}

TEST_F(IdempotencyKeys, OneKeyFromManyThreadsAtOnceStoresOneWrite) {
    constexpr int threads = 16;
    // bob on four devices
    const std::string devices[] = {bob, start(2), start(2), start(2)};
    for (const bool refused : {false, true}) {
        run_sql(db_file, "DELETE FROM notes; DELETE FROM idempotency_keys");
        std::latch go(threads);
        std::vector<store::result<keyed_write>> outcomes(threads, base::unexpected(store::own_error("not run")));
        std::vector<std::thread> running;
        for (int i = 0; i < threads; ++i)
            running.emplace_back([&, i] {
                go.arrive_and_wait();
                outcomes[i] = note(devices[i % 4], key_a, refused ? -1 : 1);
            });
        for (auto& t : running) t.join();
        const kept_reply want = refused ? kept_reply{403, "negative -1"} : kept_reply{200, "noted 1"};
        int firsts = 0;
        for (const auto& done : outcomes) {
            ASSERT_TRUE(done) << done.error().text;
            EXPECT_EQ(done->write.refusal, std::nullopt);
            EXPECT_EQ(done->reply, want);
            firsts += done->replayed ? 0 : 1;
        }
        EXPECT_EQ(firsts, 1) << (refused ? "refused" : "stored");
        EXPECT_EQ(notes(), refused ? 0 : 1);
        EXPECT_EQ(kept(), 1);
    }
}

TEST_F(IdempotencyKeys, KeysOlderThanAWeekAreSwept) {
    ASSERT_TRUE(note(bob, key_a, 1, 100, t0));
    ASSERT_TRUE(note(bob, key_b, 2, 100, t0 + 6 * day));
    // within the week both stay; a write more than a week after the first takes it (the next sweep
    // is an hour after the one before)
    auto late = note(bob, "11111111-2222-4333-8444-555555555555", 3, 100, t0 + kept_reply_age + 2 * 60 * 60);
    ASSERT_TRUE(late) << late.error().text;
    EXPECT_EQ(count("SELECT count(*) FROM idempotency_keys WHERE key = '" + std::string(key_a) + "'"), 0);
    EXPECT_EQ(kept(), 2);
    auto fresh = note(bob, key_a, 1, 100, t0 + kept_reply_age + 3 * 60 * 60);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->replayed) << "a swept key is a new one";
}

}  // namespace
}  // namespace tally::accounts
