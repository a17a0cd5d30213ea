// tally-admin's API tokens, run as a program on real database files: a token shown once and kept as
// its hash, listed, revoked; the command line's mistakes; a new password or a removal revoking the
// user's tokens; a restore keeping only the tokens the replaced file still holds.

#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

#include "accounts/api_tokens.hpp"
#include "tests/admin/admin_fixture.hpp"

namespace tally::testing {
namespace {

// Each test starts on a database holding ann, an admin with uid 1, and bob, a member with uid 2,
// and no tokens; the expected texts and rows below rely on those uids. The tests act through the
// program and then read the table directly, so both the printed answer and the stored rows are
// checked.
class Tokens : public admin_test {
protected:
    void SetUp() override {
        // sodium_init gives 1 when an earlier test in the same process has already called it and
        // -1 on failure, so anything from 0 up will do.
        ASSERT_GE(sodium_init(), 0);
        ASSERT_EQ(admin({"init"}).status, 0);
        // The order of the two add-user calls decides the uids: swapping them would break the
        // expectations that name user 1 and user 2.
        ASSERT_EQ(admin({"add-user", "ann", "admin"}, "a\n").status, 0);
        ASSERT_EQ(admin({"add-user", "bob", "member"}, "b\n").status, 0);
    }
    // Makes a token and gives it, from the last line of what the command printed.
    std::string add(std::vector<std::string> args) {
        args.insert(args.begin(), {"token", "add"});
        const program_result made = admin(args);
        EXPECT_EQ(made.status, 0) << made.err;
        // The search starts one character before the final newline, so it finds the newline that
        // ends the line above. With "x:\ntok\n", of size 7, it starts at 5 and finds 2, and the
        // return takes 3 characters from position 3: "tok".
        const std::size_t last = made.out.rfind('\n', made.out.size() - 2);
        return made.out.substr(last + 1, made.out.size() - last - 2);
    }
    // One text for each token, in order of id, such as "1:2:kept" for token 1 of uid 2. A token
    // made without --name ends in a bare colon, as in "2:1:".
    std::vector<std::string> held() { return rows("SELECT id || ':' || uid || ':' || name FROM api_tokens ORDER BY id"); }
};

TEST_F(Tokens, ATokenIsShownOnceKeptAsItsHashAndListed) {
    const program_result made = admin({"token", "add", "bob", "--name", "kitchen display", "--expires", "30"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::smatch m;
    // The match results point into made.out, so the string has to outlive them; the token is
    // copied out of the capture group below.
    ASSERT_TRUE(std::regex_match(made.out, m,
                                 std::regex("made token 1 for user 2, \"bob\": \"kitchen display\", until "
                                            "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d; it is shown this once \\(the database "
                                            "keeps only its hash\\):\n(tally_[A-Za-z0-9_-]{43})\n")))
        << made.out;
    const std::string token = m[1];
    EXPECT_EQ(rows("SELECT hash FROM api_tokens"), std::vector<std::string>{*accounts::api_token_digest(token)});
    // SQLite counts characters from 1 and "tally_" has six, so position 7 is the first one after
    // the prefix. Searching for the prefix as well could miss a stored piece of the rest.
    EXPECT_EQ(rows("SELECT count(*) FROM api_tokens WHERE hash LIKE '%' || substr('" + token + "', 7, 12) || '%'"),
              std::vector<std::string>{"0"})
        << "nothing of the token itself is kept";
    // 30 days of 86400 seconds are 2592000.
    EXPECT_EQ(rows("SELECT expires - created FROM api_tokens"), std::vector<std::string>{"2592000"});

    const program_result forever = admin({"token", "add", "--uid", "1"});
    ASSERT_EQ(forever.status, 0) << forever.err;
    EXPECT_TRUE(forever.out.starts_with("made token 2 for user 1, \"ann\", which does not expire; it is shown this once"))
        << forever.out;
    EXPECT_EQ(rows("SELECT expires FROM api_tokens WHERE id = 2"), std::vector<std::string>{"NULL"});
    // The row is written straight into the table because the command refuses fewer than 1 day, so
    // it could not make a token that has already expired. It takes id 3.
    run_sql(db_file(), "INSERT INTO api_tokens (hash, uid, name, created, expires) VALUES ('x', 2, 'old', 0, 86400)");

    const program_result listed = admin({"token", "list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::string when = "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d";
    // Second 0 of the epoch falls on 1969/12/31 west of UTC and on 1970/01/01 at or east of it, so
    // the pattern accepts either date. Ann's unnamed token leaves its column empty, hence the two
    // tabs in a row.
    EXPECT_TRUE(std::regex_match(listed.out, std::regex("id\tuid\tuser\tname\tcreated\texpires\n"
                                                        "1\t2\tbob\tkitchen display\t" + when + "\t" + when + "\n"
                                                        "2\t1\tann\t\t" + when + "\tnever\n"
                                                        "3\t2\tbob\told\t19(69/12/31|70/01/0[12]) \\d\\d:\\d\\d:00\t1970/01/0[123] \\d\\d:\\d\\d:00 \\(expired\\)\n")))
        << listed.out;

    const program_result revoked = admin({"token", "revoke", "1"});
    ASSERT_EQ(revoked.status, 0) << revoked.err;
    EXPECT_EQ(revoked.out, "revoked token 1 of user 2, \"bob\" (\"kitchen display\")\n");
    EXPECT_EQ(held(), (std::vector<std::string>{"2:1:", "3:2:old"}));
    add({"bob"});
    EXPECT_EQ(held().back(), "4:2:") << "a revoked token's id is never handed out again";
    // Two calls with the same arguments must give different tokens. Should both calls fail and
    // return empty text, the comparison fails too.
    EXPECT_EQ(add({"bob"}) == add({"bob"}), false);
}

TEST_F(Tokens, MistakesChangeNothing) {
    const std::string help = " (tally-admin --help shows the commands)\n";
    // Status 2 marks a command line that is wrong in itself, status 1 one that is well formed but
    // names a user or token the database lacks. The help hint follows mistakes in the command's
    // form, not bad values such as 0 or 36526 days, which lie just outside the two ends of the
    // range.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"token"}, 2, "tally-admin: token takes add, list or revoke" + help},
        {{"token", "make", "bob"}, 2, "tally-admin: token takes add, list or revoke, not \"make\"" + help},
        {{"token", "add"}, 2, "tally-admin: token takes add and USER" + help},
        {{"token", "add", "bob", "ann"}, 2, "tally-admin: token takes add and USER" + help},
        {{"token", "add", "nobody"}, 1, "tally-admin: no user is named \"nobody\" (tally-admin list-users shows them)\n"},
        {{"token", "add", "--uid", "9"}, 1, "tally-admin: no user has uid 9 (tally-admin list-users shows them)\n"},
        {{"token", "add", "bob", "--expires", "0"}, 2, "tally-admin: --expires takes a number of days from 1 to 36525, not 0\n"},
        {{"token", "add", "bob", "--expires", "36526"}, 2,
         "tally-admin: --expires takes a number of days from 1 to 36525, not 36526\n"},
        {{"token", "add", "bob", "--expires", "1d"}, 2, "tally-admin: DAYS must be a whole number: \"1d\"\n"},
        {{"token", "add", "bob", "--name", "a\tb"}, 2, "tally-admin: LABEL must be UTF-8 text without control characters: \"a\\tb\"\n"},
        {{"token", "list", "--name", "x"}, 2, "tally-admin: --uid, --name and --expires go with token add only" + help},
        {{"token", "revoke", "1", "--expires", "3"}, 2, "tally-admin: --uid, --name and --expires go with token add only" + help},
        {{"list-users", "--name", "x"}, 2, "tally-admin: --name and --expires go with token add only" + help},
        {{"token", "revoke"}, 2, "tally-admin: token takes revoke and the token's ID" + help},
        {{"token", "revoke", "7"}, 1, "tally-admin: no token has id 7 (tally-admin token list shows them)\n"},
        {{"token", "list", "bob"}, 2, "tally-admin: token takes list alone" + help},
    };
    // The count is read after every case, so a row left behind shows up at the case that made it.
    for (const auto& c : cases) {
        const program_result got = admin(c.args);
        EXPECT_EQ(got.status, c.status) << c.args.back();
        EXPECT_EQ(got.err, c.err) << c.args.back();
        EXPECT_EQ(rows("SELECT count(*) FROM api_tokens"), std::vector<std::string>{"0"}) << c.args.back();
    }
    // This comes after the loop, which still reads the table. Dropping it imitates a database from
    // before tokens existed.
    run_sql(db_file(), "DROP TABLE api_tokens");
    const program_result old = admin({"token", "add", "bob"});
    EXPECT_EQ(old.status, 1);
    EXPECT_EQ(old.err, "tally-admin: \"database/data.db\" has no table api_tokens (it is at an older version): "
                       "tally-admin upgrade adds it\n");
}

// A new password and a removal end the user's tokens with their sessions, in the same transaction.
TEST_F(Tokens, PasswordsAndRemovalsRevokeTheUsersTokens) {
    add({"bob"});
    add({"bob", "--name", "phone"});
    add({"ann"});
    // Bob holds tokens 1 and 2 and ann holds 3, so only 3 may remain. The answer counts what was
    // revoked, with "tokens" here and "token" for the single ones below.
    const program_result set = admin({"set-password", "bob"}, "new\n");
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "set the password of user 2: \"bob\" (stored hashed)\nrevoked their 2 tokens\n");
    EXPECT_EQ(held(), std::vector<std::string>{"3:1:"});
    // The new password left bob without tokens, so he needs a fresh one for the removal to have
    // something to revoke.
    add({"bob"});
    const program_result removed = admin({"remove-user", "bob"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed user 2: \"bob\"; the history keeps their 0 completions under uid 2 and their name\n"
                           "revoked their 1 token\n");
    EXPECT_EQ(held(), std::vector<std::string>{"3:1:"});
    EXPECT_EQ(admin({"set-password", "ann"}, "x\n").out, "set the password of user 1: \"ann\" (stored hashed)\nrevoked their 1 token\n");
}

// A token revoked after the backup stays revoked; one that both files hold keeps working; one made
// after the backup is not in it.
TEST_F(Tokens, ARestoreKeepsOnlyTheTokensThatTheReplacedFileStillHolds) {
    add({"bob", "--name", "kept"});
    add({"bob", "--name", "revoked since"});
    // The backup has to fall between these steps: it holds tokens 1 and 2, while the file it later
    // replaces holds 1 and 3. Only token 1 is in both.
    ASSERT_EQ(admin({"backup", "copy.db"}).status, 0);
    ASSERT_EQ(admin({"token", "revoke", "2"}).status, 0);
    add({"ann", "--name", "made since"});
    const program_result restored = admin({"restore", "copy.db"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(held(), std::vector<std::string>{"1:2:kept"});
}

}  // namespace
}  // namespace tally::testing
