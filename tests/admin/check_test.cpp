// `tally-admin check` on a table of broken databases: what it finds, and its exit status.

#include <unistd.h>

#include <fstream>

#include "tests/admin/admin_fixture.hpp"

namespace tally::testing {
namespace {

namespace fs = std::filesystem;

// Put into rows whose password must count as hashed: check warns of a password stored as typed,
// and a row with this text draws no such warning. No test here logs in with it, so only its form
// matters.
constexpr std::string_view hash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo";

// Gives one INSERT that ends in a semicolon, so calls can be chained after the schema or after
// each other. The values go in by position, so the users table must have four columns at that
// moment. The name is not escaped: one with an apostrophe in it would end the SQL text early.
std::string hashed_user(int uid, std::string_view name) {
    return "INSERT INTO users VALUES (" + std::to_string(uid) + ", '" + std::string(name) + "', '" + std::string(hash) +
           "', 'member');";
}

// Counts the places where `what` starts in `text`. The search goes on one character after each
// hit, so overlapping hits count too: "aa" is in "aaa" twice. Callers pass "error: " with its
// colon and space, which keeps the closing line, such as "1 error, 0 warnings", out of the count.
std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Check : public admin_test {
protected:
    // SQLite makes a missing database file but not a missing directory, so the directory has to be
    // there before a test first writes to the file.
    void SetUp() override { fs::create_directories(db_file().parent_path()); }
};

// The second history row has a time that is no date and negative points. Neither is a problem to
// check, which gives status 0, the one line on standard output and nothing on standard error.
TEST_F(Check, ASoundDatabaseHasNoProblems) {
    run_sql(db_file(), shipped_schema() + hashed_user(1, "ann") +
                           "INSERT INTO activities VALUES (1, 'Dishes', 10);"
                           "INSERT INTO history VALUES (1, 1, '2024-01-01T10:00:00Z', 10);"
                           "INSERT INTO history VALUES (1, 1, 'any text', -10);");
    const program_result got = admin({"check"});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "\"database/data.db\": no problems found\n");
    EXPECT_EQ(got.err, "");
}

// Rows of a removed user or task stay in the history, which the service lists as they are: a warning
// for each uid and tid that names nobody, the first ten of each.
TEST_F(Check, WarnsOfHistoryRowsOfNoUserOrTask) {
    // SQLite numbers the history rows 1 to 4 in the order of the inserts. Uid 5 is in rows 2 and 3
    // and tid 9 in rows 3 and 4, which gives the "first is row" numbers expected below. Row 3
    // counts in both warnings.
    std::string sql = shipped_schema() + hashed_user(1, "ann") + "INSERT INTO activities VALUES (1, 'Dishes', 10);"
                      "INSERT INTO history VALUES (1, 1, 't', 10);"
                      "INSERT INTO history VALUES (5, 1, 't', 10);"
                      "INSERT INTO history VALUES (5, 9, 't', -10);"
                      "INSERT INTO history VALUES (1, 9, 't', 10);";
    // Twelve more unknown tids, 100 to 111, one row each, in rows 5 to 16. They take the unknown
    // tids past the ten that are named one by one.
    for (int tid = 100; tid < 112; ++tid) sql += "INSERT INTO history VALUES (1, " + std::to_string(tid) + ", 't', 1);";
    run_sql(db_file(), sql);
    const program_result got = admin({"check"});
    EXPECT_EQ(got.status, 0) << got.err;
    std::string want = "warning: 2 rows of table history (the first is row 2) name uid 5, which no user has: left from a user "
                       "removed since, or recorded for none\n"
                       "warning: 2 rows of table history (the first is row 3) name tid 9, which no task has: left from a task "
                       "removed since, or recorded for none\n";
    // Tid 9 has taken the first of the ten places, so nine are left, for tids 100 to 108. Tid 100
    // is in row 5, hence the tid less 95 as the row number.
    for (int tid = 100; tid < 109; ++tid)
        want += "warning: 1 row of table history (the first is row " + std::to_string(tid - 95) + ") names tid " +
                std::to_string(tid) + ", which no task has: left from a task removed since, or recorded for none\n";
    // Thirteen tids name no task and ten are listed, so 109, 110 and 111 remain. The total of 12
    // is one warning for the uid, ten for the tids and this one.
    want += "warning: table history names 3 more tids that no task has\n"
            "\"database/data.db\": 0 errors, 12 warnings\n";
    EXPECT_EQ(got.out, want);
}

// A file at the latest version without a table that sessions need (made by hand, or by a build of
// this version from before the table): the service with sessions stops at its start.
TEST_F(Check, WarnsOfATableThatSessionsNeedAtTheLatestVersion) {
    // The table is dropped after the whole schema has run, so everything else in the file is as
    // shipped and the missing table is the only thing to report. It is a warning with status 0, as
    // it matters only with sessions on.
    run_sql(db_file(), shipped_schema() + hashed_user(1, "ann") + "DROP TABLE idempotency_keys;");
    const program_result got = admin({"check"});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "warning: the table idempotency_keys cannot be read (\"database/data.db\": no such table: idempotency_keys): with "
                       "TALLY_SESSIONS=on the service does not start (make it as database/schema.sql does)\n"
                       "\"database/data.db\": 0 errors, 1 warning\n");
}

TEST_F(Check, SaysWhatToDoAboutEachProblem) {
    // Two users with one name and one password in plain text: an error and a warning in one run,
    // so the order of the lines and the singular forms in the closing line are tested too.
    run_sql(db_file(), shipped_schema() + hashed_user(1, "twin") + hashed_user(2, "twin") +
                           "INSERT INTO users VALUES (3, 'bob', 'as typed', 'member');");
    const program_result got = admin({"check"});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out,
              "error: 2 users are named \"twin\" (uids 1, 2): only uid 1 can log in (tally-admin rename-user --uid UID NEW, "
              "or remove-user --uid UID)\n"
              "warning: user 3 (\"bob\") has the password stored as typed: tally-admin set-password \"bob\" stores it hashed\n"
              "\"database/data.db\": 1 error, 1 warning\n");
    // The verdict goes to standard error, apart from the findings on standard output. The runs
    // that end with status 0 and look at standard error find it empty.
    EXPECT_EQ(got.err, "tally-admin: the service would fail on \"database/data.db\"\n");
}

// Each case changes the shipped schema and gives the exact number of errors and warnings, so a
// finding too many fails as surely as one missing. Columns out of order give three errors, as only
// the fourth column is in its place. In the case of the NULL role the one warning is for bob's
// password 'x', stored as typed.
TEST_F(Check, FindsWhatWouldMakeTheServiceFail) {
    const std::string schema = shipped_schema();
    // Of the five points in the case of points that are no whole numbers, only 'ten' and 2.5 are
    // counted: '+7', 3.0 and the blob x'3132' pass as readable. In the case of the NULL in the
    // history, the rows name a user and a task that the empty tables lack, yet no warning is
    // expected beside the error.
    const struct {
        std::string name;
        std::string sql;  // run on a database made from the shipped schema
        int status;
        std::size_t errors;
        std::size_t warnings;
        // Searched for anywhere in standard output. A text without a line break at its end covers
        // only the start of a message, one with it runs to the end of the line.
        std::string says;
    } cases[] = {
        {"a column too many", "DROP TABLE users; CREATE TABLE users (uid INTEGER PRIMARY KEY, name, password, role, email);",
         1, 1, 0,
         "error: table users has 5 columns; the service reads exactly 4 by position (uid, name, password, role), so every "
         "login fails: rebuild it with these columns in this order\n"},
        {"users' columns named otherwise than sessions name them",
         "DROP TABLE users; CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT, password TEXT, kind TEXT);", 0, 0, 2,
         "warning: column 1 of table users is \"id\" where the service with sessions on names uid: with TALLY_SESSIONS=on no "
         "session of a user would be found (ALTER TABLE users RENAME COLUMN ... puts it right)\n"},
        {"a table of sessions missing", "DROP TABLE entry_authors;", 0, 0, 1,
         "warning: the table entry_authors cannot be read (\"database/data.db\": no such table: entry_authors): with "
         "TALLY_SESSIONS=on the service does not start (make it as database/schema.sql does)\n"},
        {"a table missing", "DROP TABLE history;", 1, 1, 0,
         "error: there is no table history: listing and recording completions fail (tally-admin init makes a database "
         "with its tables)\n"},
        {"columns out of order",
         "DROP TABLE history; CREATE TABLE history (time TEXT, uid INTEGER, taskid INTEGER, pointsGained INTEGER);", 1, 3, 0,
         "error: column 1 of table history is \"time\" where the service names uid: listing and recording completions fail"},
        {"a renamed column", "ALTER TABLE activities RENAME COLUMN points TO worth;", 1, 1, 0,
         "error: column 3 of table activities is \"worth\" where the service names points"},
        {"no row number for new tasks",
         "DROP TABLE activities; CREATE TABLE activities (tid INTEGER, name TEXT, points INTEGER);", 1, 1, 0,
         "error: column 1 of table activities is not an INTEGER PRIMARY KEY"},
        {"a task table without rowid",
         "DROP TABLE activities; CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER) WITHOUT ROWID;",
         1, 1, 0, "error: column 1 of table activities is not an INTEGER PRIMARY KEY"},
        {"points declared boolean",
         "DROP TABLE history; CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained BOOLEAN);", 1, 1, 0,
         "error: column 4 of table history (\"pointsGained\") is declared \"BOOLEAN\", so the service cannot read its numbers"},
        {"times declared as dates",
         "DROP TABLE history; CREATE TABLE history (uid INTEGER, taskid INTEGER, time DATETIME, pointsGained INTEGER);", 0,
         0, 1, "warning: column 3 of table history (time) is declared \"DATETIME\", so times read back rewritten"},
        {"a NULL role",
         "DROP TABLE users; CREATE TABLE users (uid INTEGER PRIMARY KEY, name TEXT, password TEXT, role TEXT);" +
             hashed_user(1, "ann") + "INSERT INTO users VALUES (2, 'bob', 'x', NULL);",
         1, 1, 1,
         "error: 1 row of table users (the first is row 2) hold in column 4 (role) NULL, which the service cannot read "
         "as a text: those users cannot log in"},
        {"points that are no whole numbers",
         "INSERT INTO activities VALUES (1, 'a', 'ten'); INSERT INTO activities VALUES (2, 'b', 2.5);"
         "INSERT INTO activities VALUES (3, 'c', '+7'); INSERT INTO activities VALUES (4, 'd', 3.0);"
         "INSERT INTO activities VALUES (5, 'e', x'3132');",
         1, 1, 0,
         "error: 2 rows of table activities (the first is row 1) hold in column 3 (points) what the service cannot read "
         "as a whole number: GET /getTasks answers 404 from the first of them on"},
        {"a NULL in the history",
         "DROP TABLE history; CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);"
         "INSERT INTO history VALUES (1, 1, 't', 1); INSERT INTO history VALUES (1, NULL, 't', 1);",
         1, 1, 0,
         "error: 1 row of table history (the first is row 2) hold in column 2 (taskid) what the service cannot read as a whole "
         "number: GET /getHistory answers 404 from the first of them on (mend or delete them with the sqlite3 shell)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory for each case, so no table or row of one case reaches the next. The
        // fixture's own directory stays the same for the whole test, which is why admin() is not
        // used here.
        temp_dir dir;
        const fs::path db = dir.path() / "database" / "data.db";
        fs::create_directories(db.parent_path());
        run_sql(db, schema + c.sql);
        const program_result got = run_program({admin_binary().string(), "check"}, dir.path());
        // EXPECT and not ASSERT, so one failing case does not keep the later ones from running;
        // the trace above names the case in each failure.
        EXPECT_EQ(got.status, c.status) << got.out << got.err;
        EXPECT_EQ(count_of(got.out, "error: "), c.errors) << got.out;
        EXPECT_EQ(count_of(got.out, "warning: "), c.warnings) << got.out;
        EXPECT_NE(got.out.find(c.says), std::string::npos) << got.out;
    }
}

// The service opens the file for writing and SQLite falls back to reading without a word, so check
// opens it as the service does and says when it could only read it: else "no problems found" on a
// file where every login with sessions answers 500. Root writes any file, so as root the tool runs as
// nobody, for whom the file is read-only.
TEST_F(Check, AFileTheServiceCouldOnlyReadIsAnError) {
    run_sql(db_file(), shipped_schema() + hashed_user(1, "ann"));
    // The start of the command line, to which "check" is added once it is known whether setpriv
    // has to come first.
    std::vector<std::string> as_reader = {admin_binary().string()};
    if (::geteuid() == 0) {
        if (!on_path("setpriv")) GTEST_SKIP() << "no setpriv to run the check as another user";
        // Clearing the groups matters as well as changing the ids: the tool would otherwise keep
        // root's supplementary groups and whatever access they give.
        as_reader = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", admin_binary().string()};
        // The other user has to pass through the working directory to reach the database, so
        // others may read and enter it, but not write.
        fs::permissions(work.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        // Others may not write here either. In this first run as root the directory is thus closed
        // to the tool as well as the file, yet one error is expected, the one about the file.
        fs::permissions(db_file().parent_path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }
    // No write bit for anyone, the owner included, so the file is read-only also when the test
    // runs as an ordinary user who owns it.
    fs::permissions(db_file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    as_reader.push_back("check");
    const program_result got = run_program(as_reader, work.path());
    EXPECT_EQ(got.status, 1) << got.out << got.err;
    // The message names the user the tool runs as, which is the test's own user except under root,
    // where setpriv has changed it to 65534.
    const std::string user = "uid " + std::to_string(::geteuid() == 0 ? 65534 : ::geteuid());
    EXPECT_EQ(got.out, "error: the file is read-only for the user running this (" + user + "): with sessions on every "
                       "login fails, and every completion and new task fails (give the service's user write access: "
                       "chown or chmod \"database/data.db\")\n\"database/data.db\": 1 error, 0 warnings\n");

    // the file may be written, its directory not: the journal cannot be made
    if (::geteuid() == 0) {
        // Owning the file lets the tool's user write it, while the directory still belongs to root
        // and keeps the permissions set above, so only the journal is out of reach.
        ASSERT_EQ(::chown(db_file().c_str(), 65534, 65534), 0);
        fs::permissions(db_file(), fs::perms::owner_read | fs::perms::owner_write);
    } else {
        fs::permissions(db_file(), fs::perms::owner_read | fs::perms::owner_write);
        // An ordinary user owns the directory too, so its write permission is taken away here.
        // Reading and entering stay, or the tool could not open the file at all.
        fs::permissions(db_file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    const program_result journal = run_program(as_reader, work.path());
    // Given back right after the run and before the expectations: without write permission on the
    // directory its files could not be deleted when the test cleans up.
    if (::geteuid() != 0) fs::permissions(db_file().parent_path(), fs::perms::owner_all);
    EXPECT_EQ(journal.status, 1) << journal.out << journal.err;
    EXPECT_EQ(journal.out, "error: the directory \"database\" cannot be written by the user running this (" + user +
                               "), and SQLite makes its journal there: every write of the service fails (give the "
                               "service's user write access to it)\n\"database/data.db\": 1 error, 0 warnings\n");
}

// A restore by hand (a copy put in place) leaves the names and rhythms of the file it replaced in
// scripts/: check says so, and publish-names puts both right.
TEST_F(Check, WarnsOfPublishedFilesThatDisagreeWithTheDatabase) {
    run_sql(db_file(), shipped_schema() + hashed_user(1, "ann") + "INSERT INTO activities VALUES (1, 'Dishes', 10);"
                                                                  "INSERT INTO schedules (tid, days) VALUES (1, 7);");
    // The files must be written from the rows as they are now, so that the next check has
    // something to agree with. ASSERT, as the rest means nothing if this fails.
    ASSERT_EQ(admin({"publish-names"}).status, 0);
    EXPECT_EQ(admin({"check"}).out, "\"database/data.db\": no problems found\n");
    // Changed by SQL and not by the tool, so nothing writes the published files again: they still
    // say "ann" and 7 days while the database says "anne" and 2.
    run_sql(db_file(), "UPDATE users SET name = 'anne'; UPDATE schedules SET days = 2;");
    const program_result got = admin({"check"});
    EXPECT_EQ(got.status, 0) << "the service itself does not fail";
    const std::string scripts = (work.path() / "scripts").string();
    EXPECT_EQ(got.out, "warning: \"" + scripts + "/people.json\" does not name the users as the database does, so the page "
                       "shows other names: tally-admin publish-names writes it again\n"
                       "warning: \"" + scripts + "/schedule.json\" does not hold the schedules of the database, so the page "
                       "shows other rhythms: tally-admin publish-names writes it again\n"
                       "\"database/data.db\": 0 errors, 2 warnings\n");
    ASSERT_EQ(admin({"publish-names"}).status, 0);
    EXPECT_EQ(admin({"check"}).out, "\"database/data.db\": no problems found\n");
}

// Users made before the rules for names, or by hand: check names what the rules would refuse now.
TEST_F(Check, WarnsOfNamesThatLookAlikeOrHideWhatTheyAre) {
    // Users 1 and 2 differ only in case, the name of user 3 ends in a zero-width space, and that
    // of user 4 is an "e" followed by a combining diaeresis instead of the single letter.
    run_sql(db_file(), shipped_schema() + hashed_user(1, "alice") + hashed_user(2, "Alice") + hashed_user(3, "bob\u200b") +
                           hashed_user(4, "Zoe\u0308"));
    const program_result got = admin({"check"});
    EXPECT_EQ(got.status, 0) << "the service itself does not fail";
    // Warnings about a single name come before those about a pair, though the pair has the lower
    // uids. The invisible character is shown as an escape, so the reader can see it. For user 4
    // the command holds the new name ready, as it follows from the old one; for the others the
    // admin has to choose.
    EXPECT_EQ(got.out,
              "warning: user 3's name \"bob\\u200b\" must not hold invisible format characters (such as a zero-width space "
              "or a change of writing direction), so it may show as another name or not at all: tally-admin rename-user "
              "--uid 3 NEW\n"
              "warning: user 4's name \"Zoe\u0308\" is not in Unicode's composed form, so a login typed on a keyboard may "
              "not match it: tally-admin rename-user --uid 4 \"Zo\u00eb\" stores it composed\n"
              "warning: users 1 (\"alice\") and 2 (\"Alice\") have names that look alike, so one can pass for the other in "
              "the names the page shows: tally-admin rename-user --uid UID NEW\n"
              "\"database/data.db\": 0 errors, 3 warnings\n");
}

TEST_F(Check, FilesThatAreNoLedger) {
    // a damaged page: SQLite's integrity check names it
    run_sql(db_file(), shipped_schema());
    // The page number is kept because SQLite's message names the page, and which one it is depends
    // on how the file was laid out.
    const int page = damage_a_page(db_file());
    const program_result damaged = admin({"check"});
    EXPECT_EQ(damaged.status, 1);
    // Only parts of the output are compared from here on, as the number and wording of SQLite's
    // further messages depend on what the overwritten bytes hit.
    EXPECT_NE(damaged.out.find("error: SQLite's integrity check: \"On tree page " + std::to_string(page) + " cell "),
              std::string::npos)
        << damaged.out;
    EXPECT_EQ(count_of(damaged.out, "restore the last backup"), 1u) << "the advice comes once";
    EXPECT_LE(count_of(damaged.out, "integrity check: \"On tree"), 10u) << "only the first problems are listed";

    // A full page of text without SQLite's header, so SQLite refuses it as no database. The tool
    // then ends with a message on standard error instead of a list of findings.
    write_file(work.path() / "junk.db", std::string(4096, 'j'));
    const program_result junk = admin({"--db", "junk.db", "check"});
    EXPECT_EQ(junk.status, 1);
    EXPECT_EQ(junk.err, "tally-admin: \"junk.db\": file is not a database (if it is the right file, it is damaged: "
              "restore the last backup, or save what SQLite can still read with its shell: sqlite3 \"junk.db\" .recover "
              "| sqlite3 recovered.db)\n");

    // To SQLite a file of zero bytes is a valid database without tables, so it gives no error of
    // its own: the message has to come from the tool's look at the tables.
    write_file(work.path() / "empty.db", "");
    const program_result empty = admin({"--db", "empty.db", "check"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "tally-admin: \"empty.db\" holds no tables (tally-admin init makes them)\n");

    const program_result missing = admin({"--db", "missing.db", "check"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "tally-admin: \"missing.db\" does not exist (tally-admin init makes a database; --db names another file)\n");
    // SQLite's usual way of opening makes a missing file. A check that did so would leave an empty
    // file behind, and the next run would say that it holds no tables instead of that it does not
    // exist.
    EXPECT_FALSE(fs::exists(work.path() / "missing.db"));
}

}  // namespace
}  // namespace tally::testing
