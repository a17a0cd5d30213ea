// The rules that tally-admin and the page's Manage view share: a rhythm's text both ways and the
// schedules file, names that are taken or look alike, roles, the last admin and a removal's refusals
// on a real database file, the names file with former users, and first passwords.

#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>
#include <set>

#include "accounts/password.hpp"
#include "accounts/people_file.hpp"
#include "accounts/people_rules.hpp"
#include "accounts/schedule.hpp"
#include "store/db_handle.hpp"
#include "tests/support/service.hpp"

namespace tally::accounts {
namespace {

using kind = schedule::kind;

// Each row makes a round trip: the text is parsed, compared with the wanted schedule, written, and
// parsed again. The written form may thus differ from the text that was read, but it has to stand
// for the same schedule.
TEST(Rhythm, EachTextReadsAsItsScheduleAndIsWrittenInOneForm) {
    // A schedule here is its kind, a number of days and a mask of weekdays, and the part its kind
    // does not use is 0. Bit 0 of the mask is Monday and bit 6 Sunday: "mon,thu" is 1 + 8 =
    // 0b1001, and all seven days give 127. Weeks are held as days, so "52w" is 364, while 366 does
    // not divide by 7 and stays "366d".
    const struct {
        std::string_view text;
        schedule want;
        std::string_view written;
    } cases[] = {
        {"learn", {}, "learn"},
        {"none", {kind::never, 0, 0}, "none"},
        {"1", {kind::every, 1, 0}, "1d"},
        {"3d", {kind::every, 3, 0}, "3d"},
        {"14", {kind::every, 14, 0}, "2w"},  // whole weeks are written as weeks
        {"2w", {kind::every, 14, 0}, "2w"},
        {"366d", {kind::every, 366, 0}, "366d"},
        {"52w", {kind::every, 364, 0}, "52w"},
        {"mon,thu", {kind::weekdays, 0, 0b1001}, "mon,thu"},
        {"Thu,MON,thu", {kind::weekdays, 0, 0b1001}, "mon,thu"},  // any case, any order, once each
        {"sun", {kind::weekdays, 0, 0b1000000}, "sun"},
        {"mon,tue,wed,thu,fri,sat,sun", {kind::weekdays, 0, 127}, "mon,tue,wed,thu,fri,sat,sun"},
    };
    for (const auto& c : cases) {
        auto got = parse_rhythm(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error().why;
        EXPECT_EQ(*got, c.want) << c.text;
        EXPECT_EQ(rhythm_text(*got), c.written) << c.text;
        auto again = parse_rhythm(rhythm_text(*got));
        ASSERT_TRUE(again) << c.text;
        EXPECT_EQ(*again, *got) << "written back: " << c.text;
    }
    // The bounds are tried from just outside: 0 and 367 days, and 53 weeks, which are 371 days.
    // Spaces are not trimmed and a list may have no empty item. The words learn and none are taken
    // in lower case only, unlike the weekdays.
    for (std::string_view refused : {"", "0", "0d", "367", "53w", "-1", "3x", "d", "w", " 3", "3 ", "mon,", ",mon", "mon,,thu",
                                     "monday", "mon thu", "Learn", "NONE"})
        EXPECT_FALSE(parse_rhythm(refused)) << refused;
    EXPECT_EQ(parse_rhythm("3x").error().why,
              "is a number of days (3 or 3d) or weeks (2w) from 1 day to 366, weekdays (mon,thu), none (never due) or learn "
              "(from the history): not \"3x\"");
}

// The entries go in as tids 4, 1, 2, 9 and come out sorted. Tid 2 has the default schedule, learn,
// and is left out, so a missing tid means learn, while null means never due. Weekdays are written
// as numbers from Monday = 1: the mask 0b1000101 has bits 0, 2 and 6, which gives 1, 3, 7.
TEST(Rhythm, TheSchedulesFileHoldsWhatIsSetInTidOrder) {
    EXPECT_EQ(schedule_json({}), "{\"schedule\": []}\n");
    EXPECT_EQ(schedule_json({{4, {kind::never, 0, 0}}, {1, {kind::every, 7, 0}}, {2, {}}, {9, {kind::weekdays, 0, 0b1000101}}}),
              "{\"schedule\": [\n  {\"tid\": 1, \"days\": 7},\n  {\"tid\": 4, \"days\": null},\n  {\"tid\": 9, \"weekdays\": [1, 3, 7]}\n]}\n");
}

TEST(PeopleRules, ANameIsTakenByTheSameOneFirstThenByALookAlike) {
    // Bob stands before bob on purpose: a search that stopped at the first look-alike would answer
    // uid 2 for "bob" instead of 3. For "BOB", which is only like both, the first in the list is
    // the answer.
    const std::vector<user_name> users = {{1, "alice"}, {2, "Bob"}, {3, "bob"}, {4, "cy"}};
    // `except` is the uid whose own name does not count, and `other` the uid the conflict has to
    // name; it is not compared when the name is free.
    const struct {
        std::string_view name;
        std::optional<std::int64_t> except;
        std::string_view code;  // empty: free
        std::int64_t other;
    } cases[] = {
        {"dave", std::nullopt, "", 0},
        {"bob", std::nullopt, name_taken_refusal, 3},  // the same name counts before Bob, who only looks like it
        {"BOB", std::nullopt, name_alike_refusal, 2},
        {"\xD0\xB0lice", std::nullopt, name_alike_refusal, 1},  // a Cyrillic а
        {"aIice", std::nullopt, name_alike_refusal, 1},          // a capital I for the l
        {"cy", 4, "", 0},                                        // a user's own name, being renamed
        {"alice", 4, name_taken_refusal, 1},
    };
    for (const auto& c : cases) {
        const auto got = find_name_conflict(c.name, users, c.except);
        if (c.code.empty()) {
            EXPECT_FALSE(got) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->code, c.code) << c.name;
        EXPECT_EQ(got->other.uid, c.other) << c.name;
    }
}

// On a real file: the last admin, a task of one person's alone, and what a removal keeps.
class PeopleRulesOnAFile : public ::testing::Test {
protected:
    // Bob (2) alone has Dishes and shares the rotation of Bins with cy (3), who alone has the
    // retired task Old. Ann is the only admin. Bob also has one history row and one waiting
    // approval, so that a removal has something to keep and something to delete.
    void SetUp() override {
        tally::testing::run_sql(db_file, tally::testing::shipped_schema());
        tally::testing::run_sql(db_file,
                                "INSERT INTO users VALUES (1, 'ann', 'pw', 'admin'), (2, 'bob', 'pw', 'member'), (3, 'cy', 'pw', 'member');"
                                "INSERT INTO activities VALUES (1, 'Dishes', 5), (2, 'Bins', 3), (3, 'Old', 1);"
                                "INSERT INTO task_settings (tid, assign) VALUES (1, 'person'), (2, 'rotation');"
                                "INSERT INTO task_settings (tid, assign, retired) VALUES (3, 'person', 1);"
                                "INSERT INTO task_people VALUES (1, 0, 2), (2, 0, 2), (2, 1, 3), (3, 0, 3);"
                                "INSERT INTO history VALUES (2, 1, 't', 5);"
                                "INSERT INTO approvals (uid, taskid, time, pointsGained, asked) VALUES (2, 2, 't', 3, 1);");
    }
    // Gives the first column of the first row as text, so that one comparison serves both strings
    // and numbers: a read as text is tried first, then one as an integer, and a value that neither
    // takes becomes "NULL".
    std::string text_of(const std::string& sql, std::vector<store::argument> args) {
        auto rows = db.query(sql, std::move(args));
        EXPECT_TRUE(rows);
        std::string out = "?";
        EXPECT_TRUE(rows->next());
        std::int64_t number = 0;
        if (!rows->read_into(out)) out = rows->read_into(number) ? std::to_string(number) : "NULL";
        return out;
    }

    // The order matters: members are built from top to bottom and destroyed in reverse, so the
    // path exists before db uses it, and db is gone before its directory.
    tally::testing::temp_dir dir;
    std::filesystem::path db_file = dir.path() / "data.db";
    store::db_handle db{"sqlite3", db_file.string()};
};

TEST_F(PeopleRulesOnAFile, TheLastAdminKeepsTheRoleAndStays) {
    // The expression takes the uid as ?1 and the role that user would get as ?2, and is 1 when no
    // admin would be left. Bob as a member gives 0, since ann still is one.
    const std::string leaves = "SELECT " + leaves_no_admin_sql("?1", "?2");
    EXPECT_EQ(text_of(leaves, {std::int64_t{1}, std::string("member")}), "1");
    EXPECT_EQ(text_of(leaves, {std::int64_t{1}, std::string("admin")}), "0");
    EXPECT_EQ(text_of(leaves, {std::int64_t{2}, std::string("member")}), "0");
    tally::testing::run_sql(db_file, "UPDATE users SET role = 'admin' WHERE uid = 3;");
    EXPECT_EQ(text_of(leaves, {std::int64_t{1}, std::string("member")}), "0") << "another admin is there";
}

TEST_F(PeopleRulesOnAFile, ARemovalIsRefusedForTheLastAdminAndWhileATaskIsTheirsAlone) {
    // The expression is NULL when the removal may go ahead, which is also how a write's check step
    // lets a write pass; coalesce turns that into a word to compare.
    const std::string refusal = "SELECT coalesce(" + removal_refusal_sql("?1") + ", 'none')";
    EXPECT_EQ(text_of(refusal, {std::int64_t{1}}), last_admin_refusal);
    EXPECT_EQ(text_of(refusal, {std::int64_t{2}}), sole_person_refusal) << "Dishes are bob's alone";
    EXPECT_EQ(text_of(refusal, {std::int64_t{3}}), "none") << "a retired task of cy's alone does not hold cy";
    EXPECT_EQ(text_of(refusal, {std::int64_t{9}}), unknown_user_refusal);

    // bob's once Dishes are someone else's too: his name stays, he leaves the rotation, his waiting
    // completion goes, his history stays
    tally::testing::run_sql(db_file, "INSERT INTO task_people VALUES (1, 1, 3);");
    EXPECT_EQ(text_of(refusal, {std::int64_t{2}}), "none");
    // The statements run in the order given, each with the uid as its one argument. Bob's name is
    // not passed in, so it has to be taken from his users row before that row is gone.
    for (std::string_view statement : removal_statements()) {
        auto done = db.write(statement, {std::int64_t{2}});
        ASSERT_TRUE(done) << statement << ": " << done.error().text;
    }
    EXPECT_EQ(text_of("SELECT group_concat(uid || ':' || name) FROM former_users", {}), "2:bob");
    // Bob's rows 1/2 and 2/2 are gone, and those of cy stay in all three tasks.
    EXPECT_EQ(text_of("SELECT group_concat(tid || '/' || uid) FROM task_people", {}), "1/3,2/3,3/3");
    EXPECT_EQ(text_of("SELECT count(*) FROM approvals", {}), "0");
    EXPECT_EQ(text_of("SELECT count(*) FROM users WHERE uid = 2", {}), "0");
    EXPECT_EQ(text_of("SELECT count(*) FROM history WHERE uid = 2", {}), "1");
}

// A role needs no place in a fixed list: "grand-parent" passes. An empty result means accepted,
// otherwise it holds the reason as text.
TEST(PeopleRules, RolesAreLabels) {
    EXPECT_FALSE(role_refusal("admin"));
    EXPECT_FALSE(role_refusal("grand-parent"));
    EXPECT_EQ(role_refusal(""), "must not be empty");
    EXPECT_EQ(role_refusal("a\nb"), "must be UTF-8 text without control characters");
}

TEST(PeopleFile, UsersAndFormerUsersInUidOrder) {
    EXPECT_EQ(people_json({}), "{\"people\": []}\n");
    // Uid 3 comes twice and the first name given wins, so a caller has to put current users ahead
    // of former ones. Quotes in a name are escaped for JSON.
    EXPECT_EQ(people_json({{3, "cy"}, {1, "ann \"A\""}, {2, "bob"}, {3, "cy before"}}),
              "{\"people\": [\n  {\"uid\": 1, \"name\": \"ann \\\"A\\\"\"},\n  {\"uid\": 2, \"name\": \"bob\"},\n"
              "  {\"uid\": 3, \"name\": \"cy\"}\n]}\n");
}

TEST(FirstPassword, SixteenLettersAndDigitsInFoursWithoutLookAlikesAndHashedAsTheLoginChecks) {
    // libsodium has to be initialised before its other functions are used. It returns 1 when that
    // was done already, so only a negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string made = generated_password();
        // The class leaves out 0, 1, l and o, which leaves 8 digits and 24 letters; four groups of
        // four and three hyphens make 19 characters.
        EXPECT_TRUE(std::regex_match(made, std::regex("[2-9a-km-np-z]{4}(-[2-9a-km-np-z]{4}){3}"))) << made;
        seen.insert(made);
    }
    // A set drops duplicates, so a single repeat among the 200 would make it smaller.
    EXPECT_EQ(seen.size(), 200u);
    const auto hash = hashed_password("k7qm-2xfp-9hta-wr3c");
    ASSERT_TRUE(hash);
    EXPECT_TRUE(hash->starts_with(argon2id_prefix));
    EXPECT_TRUE(password_matches(*hash, "k7qm-2xfp-9hta-wr3c"));
    // Only the case of the last letter differs, so the password is compared exactly as typed.
    EXPECT_FALSE(password_matches(*hash, "k7qm-2xfp-9hta-wr3C"));
}

}  // namespace
}  // namespace tally::accounts
