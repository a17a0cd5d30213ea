// tally-admin's commands, run as a program in a temporary working directory on real database files.

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <thread>

#include <fstream>

#include "tests/admin/admin_fixture.hpp"
#include "tools/admin/schema.hpp"

namespace tally::testing {
namespace {

namespace fs = std::filesystem;

std::string columns_of(const fs::path& db, const std::string& table) {
    std::string joined;
    for (const auto& name : column_texts(db, "SELECT name FROM pragma_table_info('" + table + "')"))
        joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

// A database made by init, with the users and tasks that `sql` inserts.
class Admin : public admin_test {
protected:
    // The rows go in by plain SQL, past the tool's own checks, so a test can set up what add-user
    // would refuse, such as two users of one name. The function returns void because GoogleTest's
    // ASSERT macros may only be used in such functions; a failed one leaves make alone, not the
    // test that called it.
    void make(const std::string& sql = "") {
        const program_result made = admin({"init"});
        ASSERT_EQ(made.status, 0) << made.err;
        if (!sql.empty()) run_sql(db_file(), sql);
    }
};

// The first run checks the tables, the second that a database in use survives another init. Column
// order is part of the check because the tests here insert into these tables by position.
TEST_F(Admin, InitMakesTheThreeTablesAndNeverOverwrites) {
    const program_result made = admin({"init"});
    ASSERT_EQ(made.status, 0) << made.err;
    // The version comes from admin::latest_version(), not from a literal, so a new schema step
    // does not make this text stale.
    EXPECT_EQ(made.out, "made \"database/data.db\" at version " + std::to_string(admin::latest_version()) + "\n");
    EXPECT_EQ(columns_of(db_file(), "users"), "uid,name,password,role");
    EXPECT_EQ(columns_of(db_file(), "activities"), "tid,name,points");
    EXPECT_EQ(columns_of(db_file(), "history"), "uid,taskid,time,pointsGained");

    // A fresh database would have no such row. Without it, a second init that wrote the same empty
    // tables again could leave the same bytes and pass unnoticed.
    run_sql(db_file(), "INSERT INTO activities (name, points) VALUES ('kept', 1);");
    const std::string before = read_file(db_file());
    const program_result again = admin({"init"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "tally-admin: \"database/data.db\" already holds tables; not overwriting it\n");
    // Byte equality is stronger than finding the row again: it also shows that the refused init
    // wrote nothing else to the file.
    EXPECT_EQ(read_file(db_file()), before);
}

// Two decoy schema files are laid out, one in the working directory's database/ and one under
// share/tally/ beside the bin/ that holds a copy of the tool. Each would create a table of its
// own, only_here or installed, and the exact list at the end has room for neither.
TEST_F(Admin, InitMakesTheSameFileWhereverTheToolRuns) {
    // a schema file nearby is no longer read: the steps compiled in make every file
    write_file(work.path() / "database" / "schema.sql", "CREATE TABLE only_here (x INTEGER);");
    temp_dir install;
    const fs::path copy = install.path() / "bin" / "tally-admin";
    fs::create_directories(copy.parent_path());
    // The program itself is copied, so that a search relative to its own location would end up at
    // the decoy in the install directory. Running it from the build's place would not exercise
    // that.
    fs::copy_file(admin_binary(), copy);
    write_file(install.path() / "share" / "tally" / "database" / "schema.sql", "CREATE TABLE installed (x);");
    // The copy runs with the fixture's directory as its working directory, so the database lands
    // where rows() then reads it, while the executable lives elsewhere.
    const program_result made = run_program({copy.string(), "init"}, work.path());
    ASSERT_EQ(made.status, 0) << made.err;
    // sqlite_master holds indexes as well as tables. The sqlite_autoindex_ names are indexes
    // SQLite makes itself for UNIQUE and PRIMARY KEY constraints, and sqlite_sequence appears once
    // a table uses AUTOINCREMENT. A schema step that adds a table or index has to add its name
    // here too, in sorted order.
    EXPECT_EQ(rows("SELECT name FROM sqlite_master ORDER BY name"),
              (std::vector<std::string>{"activities", "api_tokens", "api_tokens_by_user", "approvals", "approvals_by_user",
                                        "devices", "devices_by_user", "entry_authors", "former_users", "history",
                                        "idempotency_keys", "idempotency_keys_by_age", "reminder_totals", "reminders_sent",
                                        "schedules", "sessions", "sessions_by_user", "sqlite_autoindex_api_tokens_1",
                                        "sqlite_autoindex_task_people_2", "sqlite_sequence",
                                        "task_people", "task_people_by_user", "task_settings", "users"}));
}

// Each accepted form of EVERY is tried, then what is stored and what is published are compared
// once at the end, then the refusals, and last a file too old to hold schedules.
TEST_F(Admin, SetScheduleKeepsTheRhythmAndPublishesItForThePage) {
    ASSERT_EQ(admin({"init"}).status, 0);
    // The tasks get tids 1, 2 and 3 in this order, which the numbers in the table below rely on.
    for (const char* task : {"Dishes", "Bins", "Windows"}) ASSERT_EQ(admin({"add-task", task, "5"}).status, 0);
    fs::create_directories(work.path() / "scripts");
    // The changes run in order on one database, and a later one replaces an earlier one for the
    // same task. Task 1 goes from 3 days to learned to weekdays, task 3 from daily to never, so
    // the final state is weekdays for 1, 14 days for 2 (2w is 2 times 7) and never for 3.
    // "Thu,mon" shows that case does not matter and that the days come back in the order of the
    // week.
    const std::pair<std::vector<std::string>, std::string> changes[] = {
        {{"1", "3"}, "task 1 (\"Dishes\") is due every 3 days\n"},
        {{"2", "2w"}, "task 2 (\"Bins\") is due every 14 days\n"},
        {{"3", "1d"}, "task 3 (\"Windows\") is due every day\n"},
        {{"3", "none"}, "task 3 (\"Windows\") is never due\n"},
        {{"1", "learn"}, "task 1 (\"Dishes\") is learned from its history\n"},
        {{"1", "Thu,mon"}, "task 1 (\"Dishes\") is due on mon,thu\n"},
    };
    for (const auto& [args, out] : changes) {
        std::vector<std::string> call = {"set-schedule"};
        call.insert(call.end(), args.begin(), args.end());
        const program_result changed = admin(call);
        ASSERT_EQ(changed.status, 0) << changed.err;
        EXPECT_EQ(changed.out, out);
    }
    // ifnull is needed because joining NULL with || makes the whole string NULL. The 9 stored for
    // Monday and Thursday is 1 + 8, bits 0 and 3, the same two days that the published file lists
    // as 1 and 4. Task 3, never due, still has a row, with both columns null.
    EXPECT_EQ(rows("SELECT tid || ':' || ifnull(days, 'null') || ':' || ifnull(weekdays, 'null') FROM schedules ORDER BY tid"),
              (std::vector<std::string>{"1:null:9", "2:14:null", "3:null:null"}));
    // The file is compared as a whole, so its line breaks and its order by tid count too. A task
    // that is never due is written out with "days": null and not left out.
    EXPECT_EQ(read_file(work.path() / "scripts" / "schedule.json"),
              "{\"schedule\": [\n  {\"tid\": 1, \"weekdays\": [1, 4]},\n  {\"tid\": 2, \"days\": 14},\n"
              "  {\"tid\": 3, \"days\": null}\n]}\n");

    // Each value breaks the rule in its own way: 0 is below the least of 1 day, 53w is 371 days
    // and so above 366, 3x has an unknown unit, "mon," ends in an empty item, and "monday" is not
    // the short name. The first case has a good value but a tid that no task has.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"set-schedule", "9", "3"}, "tally-admin: no task has tid 9 (tally-admin list-tasks shows them)\n"},
        {{"set-schedule", "1", "0"}, "tally-admin: EVERY is a number of days (3 or 3d) or weeks (2w) from 1 day to 366, weekdays (mon,thu), none (never due) or learn (from the history): not \"0\"\n"},
        {{"set-schedule", "1", "3x"}, "tally-admin: EVERY is a number of days (3 or 3d) or weeks (2w) from 1 day to 366, weekdays (mon,thu), none (never due) or learn (from the history): not \"3x\"\n"},
        {{"set-schedule", "1", "53w"}, "tally-admin: EVERY is a number of days (3 or 3d) or weeks (2w) from 1 day to 366, weekdays (mon,thu), none (never due) or learn (from the history): not \"53w\"\n"},
        {{"set-schedule", "1", "mon,"}, "tally-admin: EVERY is a number of days (3 or 3d) or weeks (2w) from 1 day to 366, weekdays (mon,thu), none (never due) or learn (from the history): not \"mon,\"\n"},
        {{"set-schedule", "1", "monday"}, "tally-admin: EVERY is a number of days (3 or 3d) or weeks (2w) from 1 day to 366, weekdays (mon,thu), none (never due) or learn (from the history): not \"monday\"\n"},
    };
    for (const auto& [call, err] : refused) {
        const program_result got = admin(call);
        // Just a failure is asked for, not a certain status, as the table mixes a missing task
        // with malformed values, and elsewhere in these tests those two kinds exit with 1 and 2.
        // call[2], the EVERY argument, tells the cases apart in a failure message.
        EXPECT_NE(got.status, 0) << call[2];
        EXPECT_EQ(got.err, err) << call[2];
    }
    EXPECT_EQ(rows("SELECT count(*) FROM schedules"), std::vector<std::string>{"3"}) << "a refused change changed nothing";

    // a file of version 1 keeps no schedules until it is upgraded
    run_sql(db_file(), "DROP TABLE schedules; PRAGMA user_version = 1;");
    const program_result old = admin({"set-schedule", "1", "3"});
    EXPECT_EQ(old.status, 1);
    // The older file is not given the table in passing: set-schedule refuses and names the command
    // that moves the file forward.
    EXPECT_EQ(old.err, "tally-admin: database/data.db keeps no schedules yet (it is at an older version): run tally-admin upgrade\n");
}

// SQLite takes a file of zero length as an empty database, so init may fill it. The 2048 letters
// have no SQLite header, and such a file may be somebody's, so init must leave it byte for byte as
// it was.
TEST_F(Admin, InitFillsAnEmptyFileAndRefusesOneThatIsNoDatabase) {
    write_file(db_file(), "");
    const program_result filled = admin({"init"});
    ASSERT_EQ(filled.status, 0) << filled.err;
    EXPECT_EQ(columns_of(db_file(), "users"), "uid,name,password,role");

    write_file(work.path() / "junk.db", std::string(2048, 'j'));
    const program_result refused = admin({"--db", "junk.db", "init"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tally-admin: \"junk.db\": file is not a database (if it is the right file, it is damaged: "
              "restore the last backup, or save what SQLite can still read with its shell: sqlite3 \"junk.db\" .recover "
              "| sqlite3 recovered.db)\n");
    EXPECT_EQ(read_file(work.path() / "junk.db"), std::string(2048, 'j'));
}

// Covers how the two kinds of password are stored and that the line ending typed after a password
// is not part of it, be it \n or \r\n.
TEST_F(Admin, AddsTasksAndUsersWithHashedOrPlainPasswords) {
    make();
    const program_result task = admin({"add-task", "Sweep the yard", "5"});
    ASSERT_EQ(task.status, 0) << task.err;
    EXPECT_EQ(task.out, "added task 1: \"Sweep the yard\" (5 points)\n");
    ASSERT_EQ(admin({"add-task", "Broke a cup", "-3"}).status, 0);
    // The negative points of task 2 are stored as given: a task may cost points as well as earn
    // them.
    EXPECT_EQ(rows("SELECT tid || '|' || name || '|' || points FROM activities"),
              (std::vector<std::string>{"1|Sweep the yard|5", "2|Broke a cup|-3"}));

    const program_result ann = admin({"add-user", "ann", "admin"}, "s3cret pass\n");
    ASSERT_EQ(ann.status, 0) << ann.err;
    EXPECT_EQ(ann.out, "added user 1: \"ann\" (\"admin\")\n");
    ASSERT_EQ(admin({"add-user", "--plain", "bob", "member"}, "typed as is\r\n").status, 0);
    const auto passwords = rows("SELECT password FROM users ORDER BY uid");
    // Asserted, not expected, because the checks below index both elements and would read past the
    // end of a shorter list.
    ASSERT_EQ(passwords.size(), 2u);
    // rfind with position 0 can match at the very start alone, so this is a test for the prefix.
    EXPECT_EQ(passwords[0].rfind("$argon2id$", 0), 0u) << passwords[0];
    // The pair of checks pins down what was hashed. The password without its newline verifies and
    // the one with it does not, so the newline was cut off before hashing. An inner space stays,
    // as the one in this password shows.
    EXPECT_TRUE(verifies(passwords[0], "s3cret pass"));
    EXPECT_FALSE(verifies(passwords[0], "s3cret pass\n"));
    EXPECT_EQ(passwords[1], "typed as is");
    EXPECT_EQ(rows("SELECT name || ':' || role FROM users ORDER BY uid"),
              (std::vector<std::string>{"ann:admin", "bob:member"}));
}

// A table of bad calls, each with its exact message, run against one small database. The status
// follows a rule: 2 when the command line is wrong in itself, 1 when it is well formed but the
// work cannot be done, for example because a user does not exist or the password is empty.
TEST_F(Admin, BadCommandLinesAndInputChangeNothing) {
    // The two rows get uid 1 and tid 1, and the cases count on it: "(uid 1)" and "user 1" in the
    // messages, and tid 1 for the renames and points that fail on their other argument.
    make("INSERT INTO users (name, password, role) VALUES ('eli', 'old', 'member');"
         "INSERT INTO activities (name, points) VALUES ('Sweep', 5);");
    // Ends the messages for command lines that name no work. A bad value for a known command does
    // not get it, since its message already states the rule.
    const std::string help = " (tally-admin --help shows the commands)\n";
    // Shared by the look-alike cases. "Eli" and "ELI" differ from "eli" in case, "eIi" has a
    // capital i where the l stands, and the last has a Cyrillic letter in place of the e. An exact
    // match gets another message, with the hint about set-password.
    const std::string alike = " (the same once letter case and look-alike characters are folded): choose a name that is "
                              "told apart at a glance\n";
    // One call and what it must give. Some values sit right at a limit: 9223372036854775808 is 2
    // to the power 63, one more than a signed 64-bit integer holds, so it is out of range and not
    // malformed; 201 letters are one more than a name may have; and the byte e9 at the end of
    // "caf" starts a UTF-8 sequence that never finishes. Quoted values show control, invisible and
    // broken characters as escapes, so the message itself stays readable.
    const struct {
        std::vector<std::string> args;
        // What the program reads on standard input. An empty string means end of input at once,
        // which is reported differently from "\n", an empty password.
        std::string input;
        int status;
        std::string err;
    } cases[] = {
        // a value that breaks its rule: the line says the rule and shows the value quoted, without --help
        {{"add-task", "Sweep", "5x"}, "", 2, "tally-admin: POINTS must be a whole number: \"5x\"\n"},
        {{"add-task", "Sweep", " 5"}, "", 2, "tally-admin: POINTS must be a whole number: \" 5\"\n"},
        {{"add-task", "Sweep", "\t5"}, "", 2, "tally-admin: POINTS must be a whole number: \"\\t5\"\n"},
        {{"add-task", "Sweep", "5 "}, "", 2, "tally-admin: POINTS must be a whole number: \"5 \"\n"},
        {{"add-task", "Sweep", "+5"}, "", 2, "tally-admin: POINTS must be a whole number: \"+5\"\n"},
        {{"add-task", "Sweep", ""}, "", 2, "tally-admin: POINTS must be a whole number: \"\"\n"},
        {{"add-task", "Sweep", "9223372036854775808"}, "", 2,
         "tally-admin: POINTS is out of range: \"9223372036854775808\"\n"},
        {{"add-task", "", "5"}, "", 2, "tally-admin: NAME must not be empty\n"},
        {{"add-task", "a\nb", "5"}, "", 2, "tally-admin: NAME must not hold control characters: \"a\\nb\"\n"},
        {{"add-task", "caf\xe9", "5"}, "", 2, "tally-admin: NAME must be UTF-8 text: \"caf\\xe9\"\n"},
        {{"add-task", " Sweep", "5"}, "", 2, "tally-admin: NAME must not start or end with white space: \" Sweep\"\n"},
        {{"add-task", std::string(201, 'x'), "5"}, "", 2, "tally-admin: NAME may be at most 200 characters long\n"},
        {{"rename-task", "1", "Mop\u00a0"}, "", 2,
         "tally-admin: NAME must not start or end with white space: \"Mop\\u00a0\"\n"},
        // names that would look like another, or hide what they are
        {{"add-user", "eli ", "member"}, "pw\n", 2, "tally-admin: NAME must not start or end with white space: \"eli \"\n"},
        {{"add-user", "\u3000eli", "member"}, "pw\n", 2,
         "tally-admin: NAME must not start or end with white space: \"\\u3000eli\"\n"},
        {{"add-user", "el\u200bi", "member"}, "pw\n", 2, "tally-admin: NAME must not hold invisible format characters "
         "(such as a zero-width space or a change of writing direction): \"el\\u200bi\"\n"},
        {{"add-user", "\u202eile", "member"}, "pw\n", 2, "tally-admin: NAME must not hold invisible format characters "
         "(such as a zero-width space or a change of writing direction): \"\\u202eile\"\n"},
        {{"rename-user", "eli", "e\u00adli"}, "", 2, "tally-admin: NEW must not hold invisible format characters "
         "(such as a zero-width space or a change of writing direction): \"e\\u00adli\"\n"},
        {{"add-user", "", "admin"}, "pw\n", 2, "tally-admin: NAME must not be empty\n"},
        {{"add-user", "ann", ""}, "pw\n", 2, "tally-admin: ROLE must not be empty\n"},
        {{"rename-task", "x", "Mop"}, "", 2, "tally-admin: TID must be a whole number: \"x\"\n"},
        {{"set-points", "1", "1.5"}, "", 2, "tally-admin: POINTS must be a whole number: \"1.5\"\n"},
        {{"rename-user", "eli", ""}, "", 2, "tally-admin: NEW must not be empty\n"},
        {{"--uid", "seven", "remove-user"}, "", 2, "tally-admin: UID must be a whole number: \"seven\"\n"},
        // work that cannot be done: a hint where one helps
        {{"add-user", "ann", "admin"}, "\n", 1, "tally-admin: the password must not be empty\n"},
        {{"add-user", "ann", "admin"}, "", 1, "tally-admin: no password on standard input\n"},
        {{"add-user", "eli", "admin"}, "pw\n", 1,
         "tally-admin: a user named \"eli\" exists already (uid 1); tally-admin set-password changes a password\n"},
        {{"add-user", "Eli", "admin"}, "pw\n", 1, "tally-admin: \"Eli\" looks like the name of user 1, \"eli\"" + alike},
        {{"add-user", "ELI", "admin"}, "pw\n", 1, "tally-admin: \"ELI\" looks like the name of user 1, \"eli\"" + alike},
        {{"add-user", "eIi", "admin"}, "pw\n", 1, "tally-admin: \"eIi\" looks like the name of user 1, \"eli\"" + alike},
        {{"add-user", "\u0435li", "admin"}, "pw\n", 1,  // a Cyrillic е
         "tally-admin: \"\u0435li\" looks like the name of user 1, \"eli\"" + alike},
        {{"set-password", "nobody"}, "pw\n", 1,
         "tally-admin: no user is named \"nobody\" (tally-admin list-users shows them)\n"},
        {{"set-password", "eli"}, "\n", 1, "tally-admin: the password must not be empty\n"},
        {{"rename-task", "9", "Mop"}, "", 1, "tally-admin: no task has tid 9 (tally-admin list-tasks shows them)\n"},
        {{"remove-user", "--uid", "7"}, "", 1, "tally-admin: no user has uid 7 (tally-admin list-users shows them)\n"},
        {{"--db", "missing.db", "add-task", "Sweep", "5"}, "", 1,
         "tally-admin: \"missing.db\" does not exist (tally-admin init makes a database; --db names another file)\n"},
        // a command line that names no work: --help shows what would
        {{"add-task", "Sweep"}, "", 2, "tally-admin: add-task takes NAME and POINTS" + help},
        {{"--plain", "add-task", "Sweep", "5"}, "", 2, "tally-admin: --plain goes with add-user only" + help},
        {{"--uid", "1", "add-user", "x", "y"}, "", 2,
         "tally-admin: --uid goes with set-password, rename-user, remove-user, set-role, end-sessions and token add only" + help},
        {{"--all", "remove-user", "eli"}, "", 2, "tally-admin: --all goes with end-sessions only" + help},
        {{"end-sessions", "--all", "eli"}, "", 2, "tally-admin: end-sessions takes --all or a user, not both" + help},
        {{"end-sessions", "--all", "--uid", "1"}, "", 2, "tally-admin: end-sessions takes --all or a user, not both" + help},
        {{"end-sessions"}, "", 2, "tally-admin: end-sessions takes NAME" + help},
        {{"end-sessions", "nobody"}, "", 1, "tally-admin: no user is named \"nobody\" (tally-admin list-users shows them)\n"},
        {{"--frob", "list-users"}, "", 2, "tally-admin: unknown option \"--frob\"" + help},
        {{"--db"}, "", 2, "tally-admin: --db needs a path" + help},
        {{"list-users", "extra"}, "", 2, "tally-admin: list-users takes no arguments" + help},
        {{"frobnicate"}, "", 2, "tally-admin: unknown command \"frobnicate\"" + help},
        {{"upgrade", "one", "two"}, "", 2, "tally-admin: upgrade takes at most a BACKUP file" + help},
        {{}, "", 2, "tally-admin: no command given" + help},
    };
    // Taken after make has inserted its rows and compared once after the loop, so a difference
    // shows that some case wrote to the file but not which one.
    const std::string before = read_file(db_file());
    for (const auto& c : cases) {
        const program_result got = admin(c.args, c.input);
        // The number of arguments is printed and not the command, because the last case has no
        // arguments and so no first element to show.
        EXPECT_EQ(got.status, c.status) << c.args.size() << " " << got.err;
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(got.out, "") << c.err;
    }
    // Opening a path with SQLite creates the file by default, so a mistyped --db could leave an
    // empty database behind. The case with missing.db must not.
    EXPECT_FALSE(fs::exists(work.path() / "missing.db"));
    EXPECT_EQ(read_file(db_file()), before);
}

// Names are normalised before they are stored, and the look-alike check leaves out the user being
// renamed; the end of the test covers the longest name allowed.
TEST_F(Admin, NamesAreStoredComposedAndAUserMayChangeTheCaseOfTheirOwn) {
    make("INSERT INTO users (name, password, role) VALUES ('eli', 'old', 'member');");
    // "Zoë" typed with a combining diaeresis is stored composed, the bytes a login from a keyboard sends
    const program_result zoe = admin({"add-user", "Zoe\u0308", "member"}, "pw\n");
    ASSERT_EQ(zoe.status, 0) << zoe.err;
    EXPECT_EQ(zoe.out, "added user 2: \"Zo\u00eb\" (\"member\")\n");
    // hex shows the stored bytes, which a comparison of printed text could hide. 5A and 6F are Z
    // and o, and C3AB is the single character U+00EB in UTF-8. Stored as typed, the name would be
    // 5A6F65CC88, an e followed by the combining mark.
    EXPECT_EQ(rows("SELECT hex(name) FROM users WHERE uid = 2"), std::vector<std::string>{"5A6FC3AB"});
    // one's own name is no look-alike of oneself
    const program_result renamed = admin({"rename-user", "eli", "Eli"});
    EXPECT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_EQ(rows("SELECT name FROM users ORDER BY uid"), (std::vector<std::string>{"Eli", "Zo\u00eb"}));
    // Exactly 200 characters pass. Together with the refusal of 201 in the test of bad command
    // lines this fixes the limit from both sides.
    const std::string longest(200, 'x');
    EXPECT_EQ(admin({"add-task", longest, "1"}).status, 0);
    EXPECT_EQ(rows("SELECT length(name) FROM activities"), std::vector<std::string>{"200"});
}

// The file is there but has zero length, which SQLite opens without complaint. The tool must tell
// this apart from a path that does not exist and from an empty list of users.
TEST_F(Admin, ADatabaseWithoutTablesIsNamedAsSuch) {
    write_file(db_file(), "");
    const program_result got = admin({"list-users"});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "tally-admin: \"database/data.db\" holds no tables (tally-admin init makes them)\n");
}

// The help text is searched for certain phrases, not compared whole, so its wording and layout can
// change. A command that is renamed or dropped from the help fails here.
TEST_F(Admin, HelpSaysWhereTheDatabaseIs) {
    const program_result help = admin({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("The database is ./database/data.db, relative to the current directory"), std::string::npos)
        << help.out;
    for (std::string_view command : {"list-users", "set-password", "rename-task", "set-points", "backup FILE",
                                     "export-history [FILE]", "check", "rename-user", "remove-user", "publish-names"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
}

// Checks that the listings keep one row to a line and one value to a tab-separated field whatever
// the names hold, and that they show the stored ids, with the gap from 1 to 4, and do not count
// rows.
TEST_F(Admin, ListsUsersAndTasksByPosition) {
    make("INSERT INTO users VALUES (1, 'ann', '$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA', 'admin');"
         "INSERT INTO users VALUES (2, 'bob', 'as typed', 'member');"
         "INSERT INTO users VALUES (3, 'tab' || char(9) || 'bed', '$argon2', 'x');"
         "INSERT INTO activities VALUES (1, 'Dishes', 10);"
         "INSERT INTO activities VALUES (4, 'Zoë''s walk', -2);");
    const program_result users = admin({"list-users"});
    ASSERT_EQ(users.status, 0) << users.err;
    // The password itself is never printed, just whether it is hashed. The bare "$argon2" of user
    // 3 counts as plain text because it is no complete hash. The tab in that user's name comes out
    // as \x09, since a real one would look like the start of the next column.
    EXPECT_EQ(users.out,
              "uid\tname\trole\tpassword\n"
              "1\tann\tadmin\thashed\n"
              "2\tbob\tmember\tplain text\n"
              "3\ttab\\x09bed\tx\tplain text\n");
    const program_result tasks = admin({"list-tasks"});
    ASSERT_EQ(tasks.status, 0) << tasks.err;
    EXPECT_EQ(tasks.out, "tid\tname\tpoints\n1\tDishes\t10\n4\tZoë's walk\t-2\n");
}

// The listings read columns by position, so a table of another width has to be refused before any
// row is printed. The users table has one column too many and the activities table one too few, so
// both directions are covered.
TEST_F(Admin, ListingsRefuseTablesOfAnotherShape) {
    // a column too many would put every column after the second in the wrong place
    make("DROP TABLE users; CREATE TABLE users (uid INTEGER PRIMARY KEY, name, email, password, role);"
         "INSERT INTO users VALUES (1, 'ann', 'a@example.org', 'pw', 'admin');"
         "DROP TABLE activities; CREATE TABLE activities (tid INTEGER PRIMARY KEY, name);"
         "INSERT INTO activities VALUES (1, 'Dishes');");
    const std::string check = " (tally-admin check says what to do)\n";
    const std::pair<std::string, std::string> cases[] = {
        {"list-users", "tally-admin: \"database/data.db\": table users has 5 columns where the service reads 4" + check},
        {"list-tasks", "tally-admin: \"database/data.db\": table activities has 2 columns where the service reads 3" + check},
        {"publish-names",
         "tally-admin: names not published: \"database/data.db\": table users has 5 columns where the service reads 4" + check},
    };
    // Made beforehand so that the missing people file at the end is due to the refusal and not to
    // the lack of a directory to put it in.
    fs::create_directories(work.path() / "scripts");
    for (const auto& [command, err] : cases) {
        const program_result got = admin({command});
        EXPECT_EQ(got.status, 1) << command;
        // Not even the header line may appear, so the width must be checked before any output
        // starts.
        EXPECT_EQ(got.out, "") << command;
        EXPECT_EQ(got.err, err);
    }
    EXPECT_FALSE(fs::exists(people_file()));
}

// Bob's row is there to show that the change reaches one user alone, and the last check that it
// leaves uid, name and role as they were. Ann's old password was plain text; the new one is stored
// hashed all the same.
TEST_F(Admin, SetPasswordHashesInPlace) {
    make("INSERT INTO users (name, password, role) VALUES ('ann', 'plain old', 'admin');"
         "INSERT INTO users (name, password, role) VALUES ('bob', 'bob-pass', 'member');");
    const program_result set = admin({"set-password", "ann"}, "brand new\n");
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "set the password of user 1: \"ann\" (stored hashed)\n");
    const auto passwords = rows("SELECT password FROM users ORDER BY uid");
    ASSERT_EQ(passwords.size(), 2u);
    EXPECT_TRUE(verifies(passwords[0], "brand new"));
    EXPECT_EQ(passwords[1], "bob-pass");
    EXPECT_EQ(rows("SELECT uid || name || role FROM users ORDER BY uid"),
              (std::vector<std::string>{"1annadmin", "2bobmember"}));
}

// Runs set-password with a terminal as standard input and types `lines` into it, each once its prompt
// is shown. Gives the result and what the terminal showed back (its echo).
std::pair<program_result, std::string> set_password_on_a_terminal(const fs::path& cwd, const std::vector<std::string>& lines) {
    // The test keeps the master end, where it types and reads the echo, and the program gets the
    // slave end, which behaves as a terminal. A pipe would not do, because the program asks twice
    // and hides the input just when standard input is a terminal.
    int master = -1, slave = -1;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    temp_dir io;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input alone is the terminal. Output and errors go to files, so the prompts can be
    // watched in the error file while the program runs, and whatever arrives at the master is the
    // terminal's echo and nothing the program printed.
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (io.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (io.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Changes directory in the child alone. Doing it in the test process would move every later
    // relative path of the test run.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // argv holds pointers into these strings, so args has to stay alive and unchanged until
    // posix_spawn has returned. The list must end in a null pointer, as the exec functions
    // require.
    std::vector<std::string> args{admin_binary().string(), "set-password", "ann"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), nullptr), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    // In the order the program asks. The loop below takes prompts[i] for lines[i], so a caller may
    // pass two lines at most.
    const char* prompts[] = {"Password: ", "The same again: "};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Each line gets its own ten seconds. Typing waits for the prompt because text that
        // arrives before the program has turned the echo off would be echoed by the terminal and
        // spoil the check. When the time runs out the line is typed anyway, so a changed prompt
        // does not keep the loop waiting for ever.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (read_file(io.path() / "err").find(prompts[i]) == std::string::npos && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A terminal in its usual mode hands input over a line at a time, so without the newline
        // the program would go on waiting.
        const std::string typed = lines[i] + "\n";
        EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    }
    // The program is waited for before anything is read, so by then the echo and both files are
    // complete.
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string shown;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char chunk[256];
    // The master has been set non-blocking, so read gives -1 once nothing is left and the loop
    // ends instead of waiting for more. On Linux it also gives an error when the last slave end
    // has been closed.
    for (ssize_t n; (n = ::read(master, chunk, sizeof chunk)) > 0;) shown.append(chunk, static_cast<std::size_t>(n));
    ::close(master);
    // A program killed by a signal has no exit status and is given as -1, which no test here
    // expects. The two files are read while building the result, before io goes out of scope at
    // the end of the function.
    return {{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(io.path() / "out"), read_file(io.path() / "err")}, shown};
}

TEST_F(Admin, OnATerminalThePasswordIsAskedForTwiceWithoutEcho) {
    make("INSERT INTO users VALUES (1, 'ann', 'old', 'admin');");
    // The two entries differ in the last letter alone, so a comparison that stops early would let
    // them through.
    const auto [differ, differ_echo] = set_password_on_a_terminal(work.path(), {"first try", "first trz"});
    EXPECT_EQ(differ.status, 1);
    // The newline after each prompt is written by the program: with the echo off, the user's Enter
    // does not move the cursor to a new line.
    EXPECT_EQ(differ.err, "Password: \nThe same again: \ntally-admin: the two passwords differ; nothing was changed\n");
    EXPECT_EQ(rows("SELECT password FROM users"), std::vector<std::string>{"old"});

    const auto [same, same_echo] = set_password_on_a_terminal(work.path(), {"typed twice", "typed twice"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_TRUE(verifies(rows("SELECT password FROM users").front(), "typed twice"));
    // Each word looked for occurs in one of the two runs, so the check covers both the refused and
    // the accepted entry.
    for (const std::string& echo : {differ_echo, same_echo}) {
        EXPECT_EQ(echo.find("first"), std::string::npos) << echo;
        EXPECT_EQ(echo.find("typed"), std::string::npos) << echo;
    }
}

// Two users of one name can come from plain SQL, though add-user would refuse the second. A
// command given such a name must not pick one of them: it lists the uids and changes nothing until
// --uid decides.
TEST_F(Admin, ASharedNameIsChosenByUid) {
    make("INSERT INTO users VALUES (3, 'twin', 'first', 'one');"
         "INSERT INTO users VALUES (4, 'twin', 'second', 'two');");
    // The first element spells out its type because the element type of a braced list in a
    // range-for is deduced from it; the nested braces after it could not be deduced by themselves.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set-password", "twin"}, {"rename-user", "twin", "other"}, {"remove-user", "twin"}}) {
        const program_result refused = admin(args, "pw\n");
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "tally-admin: 2 users are named \"twin\" (uids 3, 4): choose one with --uid UID\n");
    }
    ASSERT_EQ(admin({"set-password", "--uid", "4"}, "pw\n").status, 0);
    // With --uid the old name is not given, so the one argument left is the new name.
    const program_result renamed = admin({"rename-user", "--uid", "4", "twain"});
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_EQ(renamed.out, "renamed user 4: \"twin\" is now \"twain\"\n");
    // User 3, the other twin, keeps both name and password, so neither command worked by name once
    // a uid was given.
    EXPECT_EQ(rows("SELECT name || ':' || password FROM users ORDER BY uid").front(), "twin:first");
    EXPECT_TRUE(verifies(rows("SELECT password FROM users WHERE uid = 4").front(), "pw"));
}

// A history row has its own copy of the points in pointsGained, and refers to the task by its id.
// So a new name shows for past completions too, while a new price counts from the next one on.
TEST_F(Admin, TasksAreRenamedAndRepricedWithoutTouchingTheHistory) {
    make("INSERT INTO activities VALUES (1, 'Dishes', 10);"
         "INSERT INTO history VALUES (1, 1, '2024-01-01', 10);");
    const program_result renamed = admin({"rename-task", "1", "Wash up"});
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_EQ(renamed.out, "renamed task 1: \"Dishes\" is now \"Wash up\"\n");
    const program_result repriced = admin({"set-points", "1", "12"});
    ASSERT_EQ(repriced.status, 0) << repriced.err;
    EXPECT_EQ(repriced.out, "task 1 (\"Wash up\") is now worth 12 points; past completions keep the points they earned\n");
    EXPECT_EQ(rows("SELECT name || '|' || points FROM activities"), std::vector<std::string>{"Wash up|12"});
    EXPECT_EQ(rows("SELECT pointsGained FROM history"), std::vector<std::string>{"10"});
}

// History rows hold the uid and no name, so neither the rename nor the removal needs to touch
// them, and the last check finds both rows as they were inserted.
TEST_F(Admin, UsersAreRenamedAndRemovedAndTheHistoryKeepsTheirUid) {
    make("INSERT INTO users VALUES (1, 'ann', 'a', 'admin');"
         "INSERT INTO users VALUES (2, 'bob', 'b', 'member');"
         "INSERT INTO history VALUES (2, 1, 't1', 5);"
         "INSERT INTO history VALUES (2, 1, 't2', 5);");
    // The exact name of another user is refused. The same clash in add-user adds a hint about
    // set-password, which is left out here.
    const program_result taken = admin({"rename-user", "bob", "ann"});
    EXPECT_EQ(taken.status, 1);
    // renaming is no time to change a password: no hint
    EXPECT_EQ(taken.err, "tally-admin: a user named \"ann\" exists already (uid 1)\n");

    const program_result renamed = admin({"rename-user", "bob", "robert"});
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_EQ(renamed.out, "renamed user 2: \"bob\" is now \"robert\"\n");
    const program_result removed = admin({"remove-user", "robert"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed user 2: \"robert\"; the history keeps their 2 completions under uid 2 and their name\n");
    EXPECT_EQ(rows("SELECT name FROM users"), std::vector<std::string>{"ann"});
    EXPECT_EQ(rows("SELECT uid || '|' || time FROM history ORDER BY rowid"), (std::vector<std::string>{"2|t1", "2|t2"}));
}

TEST_F(Admin, AUidIsNeverHandedOutAgain) {
    // carol's completions stay under her uid after she goes; the open service also records for uids that
    // no user has had yet (uid 7 here), and a user who got one would inherit those
    make("INSERT INTO users (name, password, role) VALUES ('ann', 'a', 'admin'), ('bob', 'b', 'member'),"
         " ('carol', 'c', 'member');"
         "INSERT INTO history VALUES (3, 1, 't1', 10), (3, 1, 't2', 105);");
    // Carol had uid 3, the highest. SQLite's plain choice for an INTEGER PRIMARY KEY is the
    // largest one present plus 1, which would be 3 again after her removal; Dave must get 4.
    ASSERT_EQ(admin({"remove-user", "carol"}).status, 0);
    const program_result dave = admin({"add-user", "dave", "member"}, "pw\n");
    ASSERT_EQ(dave.status, 0) << dave.err;
    EXPECT_EQ(dave.out, "added user 4: \"dave\" (\"member\")\n");
    // Now no user is above uid 2, but the counter has reached 4 and the history 7. The next uid
    // must be above both, so Erin gets 8.
    run_sql(db_file(), "DELETE FROM users WHERE uid = 4; INSERT INTO history VALUES (7, 1, 't3', 1);");
    const program_result erin = admin({"add-user", "erin", "member"}, "pw\n");
    ASSERT_EQ(erin.status, 0) << erin.err;
    EXPECT_EQ(erin.out, "added user 8: \"erin\" (\"member\")\n");
    // the service's own insert, as the page would add someone, takes the next uid from the same counter
    run_sql(db_file(), "DELETE FROM users WHERE uid = 8; INSERT INTO users (name, password, role) VALUES ('fay', 'f', 'member');");
    // This insert did not go through the tool and still got 9, so add-user must have moved
    // SQLite's own AUTOINCREMENT counter on to 8 and not just chosen a number for itself.
    EXPECT_EQ(rows("SELECT uid || ' ' || name FROM users ORDER BY uid"),
              (std::vector<std::string>{"1 ann", "2 bob", "9 fay"}));
}

TEST_F(Admin, AFileThatMightHandOutAUidAgainIsUpgradedFirst) {
    // No init runs in this test, so nothing else has made the database directory yet.
    fs::create_directories(db_file().parent_path());
    // The old shape of the file: users has no AUTOINCREMENT, and user_version is never set and so
    // is 0, which the tool reports as version 1. SQLite would give the next user uid 2, the one
    // Carol's history row is stored under.
    run_sql(db_file(), "CREATE TABLE users (uid INTEGER PRIMARY KEY, name TEXT NOT NULL, password TEXT NOT NULL, role TEXT NOT NULL);"
                       "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT NOT NULL, points INTEGER NOT NULL);"
                       "CREATE TABLE history (uid INTEGER NOT NULL, taskid INTEGER NOT NULL, time TEXT NOT NULL, "
                       "pointsGained INTEGER NOT NULL);"
                       "INSERT INTO users VALUES (1, 'ann', 'a', 'admin');"
                       // uid 2, carol, was removed before the upgrade: only the history remembers her
                       "INSERT INTO history VALUES (2, 1, 't1', 10);");
    const program_result refused = admin({"add-user", "dave", "member"}, "pw\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tally-admin: \"database/data.db\" is at version 1, which may hand a removed user's uid, with "
                           "their history, to a new user: tally-admin upgrade moves it to version " +
                               std::to_string(admin::latest_version()) + " first\n");
    // The argument names the file that gets a copy of the database before it is changed.
    ASSERT_EQ(admin({"upgrade", "before.db"}).status, 0);
    const program_result dave = admin({"add-user", "dave", "member"}, "pw\n");
    ASSERT_EQ(dave.status, 0) << dave.err;
    // The uid is 3 and not 2: after the upgrade the uids found in the history count as used,
    // although no user has uid 2 any more.
    EXPECT_EQ(dave.out, "added user 3: \"dave\" (\"member\")\n");
    EXPECT_EQ(rows("SELECT uid || ' ' || name FROM users ORDER BY uid"), (std::vector<std::string>{"1 ann", "3 dave"}));
}

// Follows the published file through a chain of changes on one database. The order matters, as
// each expected text builds on the state left by the commands before it.
TEST_F(Admin, EveryChangeToTheUsersPublishesTheirNames) {
    fs::create_directories(work.path() / "scripts");
    make();
    // Reads the file anew on each call, so every check sees what the latest command left.
    const auto published = [&] { return read_file(people_file()); };
    ASSERT_EQ(admin({"add-user", "ann", "admin"}, "pw\n").status, 0);
    // An admin's role is written out; for a member, as in the next check, the role is left out
    // altogether.
    EXPECT_EQ(published(), "{\"people\": [\n  {\"uid\": 1, \"name\": \"ann\", \"role\": \"admin\"}\n]}\n");
    ASSERT_EQ(admin({"add-user", "Zoë \"Z\" \\", "member"}, "pw\n").status, 0);
    // The quotes and the backslash in the name must be escaped for JSON, while the ë goes out as
    // plain UTF-8.
    EXPECT_EQ(published(), "{\"people\": [\n  {\"uid\": 1, \"name\": \"ann\", \"role\": \"admin\"},\n  {\"uid\": 2, \"name\": \"Zoë \\\"Z\\\" \\\\\"}\n]}\n");
    ASSERT_EQ(admin({"rename-user", "ann", "anne"}).status, 0);
    EXPECT_EQ(published(), "{\"people\": [\n  {\"uid\": 1, \"name\": \"anne\", \"role\": \"admin\"},\n  {\"uid\": 2, \"name\": \"Zoë \\\"Z\\\" \\\\\"}\n]}\n");
    // a removed user's name stays for their history
    const std::string both = "{\"people\": [\n  {\"uid\": 1, \"name\": \"anne\", \"role\": \"admin\"},\n  {\"uid\": 2, \"name\": \"Zoë \\\"Z\\\" \\\\\"}\n]}\n";
    // User 2 goes from the users table but stays in the published file, since the history still
    // refers to the uid and the page needs a name for it.
    ASSERT_EQ(admin({"remove-user", "--uid", "2"}).status, 0);
    EXPECT_EQ(published(), both);
    EXPECT_EQ(rows("SELECT uid FROM users"), std::vector<std::string>{"1"});
    // the last admin stays
    const program_result last = admin({"remove-user", "anne"});
    EXPECT_EQ(last.status, 1);
    EXPECT_EQ(last.err, "tally-admin: cannot remove user 1 (\"anne\"): the last admin (make someone else an admin first: "
                        "tally-admin set-role NAME admin)\n");

    // a password change and a task change leave the file alone
    run_sql(db_file(), "INSERT INTO users VALUES (7, 'hand', 'made', 'x');");
    // The user "hand" was put in by SQL, behind the tool's back. If either of these two commands
    // rewrote the file, that name would appear in it, so the unchanged text shows that they did
    // not publish.
    ASSERT_EQ(admin({"set-password", "hand"}, "pw\n").status, 0);
    ASSERT_EQ(admin({"add-task", "Sweep", "1"}).status, 0);
    EXPECT_EQ(published(), both);
    // a role is the file's when it makes an admin
    ASSERT_EQ(admin({"set-role", "hand", "admin"}).status, 0);
    // The first publishing after the insert picks up the user added by SQL as well, because the
    // file is made from the whole table and not patched with the one change.
    const std::string with_hand = "{\"people\": [\n  {\"uid\": 1, \"name\": \"anne\", \"role\": \"admin\"},\n"
                                  "  {\"uid\": 2, \"name\": \"Zoë \\\"Z\\\" \\\\\"},\n  {\"uid\": 7, \"name\": \"hand\", \"role\": \"admin\"}\n]}\n";
    EXPECT_EQ(published(), with_hand);
    const program_result on_demand = admin({"publish-names"});
    ASSERT_EQ(on_demand.status, 0) << on_demand.err;
    EXPECT_EQ(on_demand.out, "published the names of the users in \"" + people_file().string() + "\"\npublished the "
                             "schedules in \"" + (work.path() / "scripts" / "schedule.json").string() + "\"\n");
    EXPECT_EQ(published(), with_hand);

    struct stat info {};
    ASSERT_EQ(::stat(people_file().c_str(), &info), 0);
    // The mask keeps the permission bits together with setuid, setgid and sticky, so none of those
    // may be set either. Others need to read this file, unlike a backup, which must be 0600.
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "the service's own user must read it";
    // Counts the entries of the directory. Two are expected, people.json and schedule.json; a
    // leftover temporary file would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(work.path() / "scripts"), fs::directory_iterator()), 2)
        << "no temporary file is left beside the names and the schedules";
}

// Where the names are published follows from the path of the database, not from the working
// directory. That is why the tool runs in one directory here and is given a database in another.
TEST_F(Admin, NamesGoBesideTheDatabaseDirectoryWhereverTheToolRuns) {
    temp_dir elsewhere;
    make();
    const fs::path db = db_file();
    // from another directory, with no scripts/ yet beside database/
    const program_result added =
        run_program({admin_binary().string(), "--db", db.string(), "add-user", "ann", "admin"}, elsewhere.path(), "pw\n");
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(read_file(people_file()), "{\"people\": [\n  {\"uid\": 1, \"name\": \"ann\", \"role\": \"admin\"}\n]}\n");
    // A path built from the working directory would have made a scripts/ here.
    EXPECT_FALSE(fs::exists(elsewhere.path() / "scripts"));

    // a file outside a database/ directory is no service's: add-user publishes nothing, publish-names says why
    fs::copy_file(db, work.path() / "loose.db");
    // Adding a user to a loose copy succeeds with status 0: having nowhere to publish is no
    // failure for a command whose main work is something else. For publish-names, which has no
    // other work, it is one.
    ASSERT_EQ(admin({"--db", "loose.db", "add-user", "bob", "member"}, "pw\n").status, 0);
    const program_result loose = admin({"--db", "loose.db", "publish-names"});
    EXPECT_EQ(loose.status, 1);
    EXPECT_EQ(loose.err, "tally-admin: \"loose.db\" is not in a database/ directory, so no service shows its names\n");
    // Still Ann alone, so the user added to the loose copy did not get into the service's file.
    EXPECT_EQ(read_file(people_file()), "{\"people\": [\n  {\"uid\": 1, \"name\": \"ann\", \"role\": \"admin\"}\n]}\n");
}

// The database is changed first and the names are published after it, so a failure of the second
// step cannot undo the first. The command reports both: the success on standard output, the
// failure on standard error and in its status.
TEST_F(Admin, AFailedPublishingIsReportedAndTheChangeStands) {
    make();
    // A plain file of that name makes creating the directory fail for any user, root included,
    // where taking away permissions would not stop root.
    write_file(work.path() / "scripts", "a file where the directory should be");
    const program_result added = admin({"add-user", "ann", "admin"}, "pw\n");
    EXPECT_EQ(added.status, 1);
    EXPECT_EQ(added.out, "added user 1: \"ann\" (\"admin\")\n");
    // The start and the end are compared separately because the system's own error text stands
    // between them and may differ from one system to another.
    EXPECT_TRUE(added.err.starts_with("tally-admin: cannot make \"" + (work.path() / "scripts").string() + "\": "))
        << added.err;
    EXPECT_TRUE(added.err.ends_with("; the change to the database stands (tally-admin publish-names tries again)\n"))
        << added.err;
    EXPECT_EQ(rows("SELECT name FROM users"), std::vector<std::string>{"ann"});
}

// Checks that the copy holds the rows, that it is closed to other users, that an existing file is
// not replaced, and that a missing source leaves no empty target.
TEST_F(Admin, BackupCopiesAndNeverOverwrites) {
    make("INSERT INTO users VALUES (1, 'ann', 'a', 'admin');"
         "INSERT INTO history VALUES (1, 1, 'then', 5);");
    const program_result copied = admin({"backup", "copy.db"});
    ASSERT_EQ(copied.status, 0) << copied.err;
    // Compared up to the opening bracket; what follows it is left open, so the test does not
    // depend on it.
    EXPECT_TRUE(copied.out.starts_with("backed up \"database/data.db\" to \"copy.db\" (")) << copied.out;
    const fs::path copy = work.path() / "copy.db";
    EXPECT_EQ(column_texts(copy, "SELECT name FROM users"), std::vector<std::string>{"ann"});
    EXPECT_EQ(column_texts(copy, "SELECT time FROM history"), std::vector<std::string>{"then"});
    struct stat info {};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "the copy holds the password hashes";

    write_file(work.path() / "taken.db", "keep me");
    const program_result refused = admin({"backup", "taken.db"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tally-admin: \"taken.db\" exists already; not overwriting it\n");
    EXPECT_EQ(read_file(work.path() / "taken.db"), "keep me");

    const program_result no_source = admin({"--db", "gone.db", "backup", "new.db"});
    EXPECT_EQ(no_source.status, 1);
    EXPECT_FALSE(fs::exists(work.path() / "new.db"));
}

// A copy of a damaged file would look like a backup until the day it is needed. So the copy is
// checked after it is made, and removed again when the check fails.
TEST_F(Admin, BackupOfADamagedFileFailsAndLeavesNoCopy) {
    make();
    damage_a_page(db_file());
    const program_result got = admin({"backup", "copy.db"});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    // SQLite's own wording names the page it found damaged, which may vary, so the comparison
    // stops before the number and takes up again at the advice.
    EXPECT_TRUE(got.err.starts_with("tally-admin: \"database/data.db\" is damaged (SQLite's integrity check of its copy: "
                                    "\"On tree page "))
        << got.err;
    EXPECT_TRUE(got.err.ends_with("): restore the last backup, or save what SQLite can still read with its shell: sqlite3 "
                                  "\"database/data.db\" .recover | sqlite3 recovered.db\n"))
        << got.err;
    EXPECT_FALSE(fs::exists(work.path() / "copy.db")) << "a damaged copy is no backup";
}

// Thinning is tested with made-up copies from a month long past, so the result does not depend on
// the day the test runs, apart from today's copy.
TEST_F(Admin, BackupKeepsTheLastDailyAndWeeklyCopies) {
    make("INSERT INTO users VALUES (1, 'ann', 'a', 'admin');");
    const fs::path kept = work.path() / "backups";
    fs::create_directories(kept);
    // a copy a day through January 2020 (the 31st a Friday), and files that are no copy of this kind
    for (int day = 1; day <= 31; ++day) write_file(kept / ("tally-2020-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ".db"), "old");
    // None of these may be removed: the first has another name altogether, the second has the form
    // but names a day that does not exist, and the third has an extra ending.
    for (const char* other : {"notes.txt", "tally-2020-02-30.db", "tally-2019-12-31.db.part"}) write_file(kept / other, "mine");
    const program_result made = admin({"backup", "--keep", "7d,4w", "backups"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(kept)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    // The 11 are the three foreign files and eight copies. Seven are the daily ones, today's and
    // January 31 back to 26; the weekly rule picks today's, the 31st, the 26th and the 19th, of
    // which the 19th alone is new.
    ASSERT_EQ(left.size(), 11u) << made.out;
    // Sorted by name the copies are in order of date, and the rest carry dates in 2019 and 2020 or
    // start with an n, so the last one is today's.
    const std::string today = left.back();
    // 7 daily: today's and the newest six; 4 weekly: the newest of each of the newest four weeks, which
    // are today's, Jan 27 to 31 (the 31st), Jan 20 to 26 (the 26th) and Jan 13 to 19 (the 19th)
    EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "tally-2019-12-31.db.part", "tally-2020-01-19.db",
                                              "tally-2020-01-26.db", "tally-2020-01-27.db", "tally-2020-01-28.db",
                                              "tally-2020-01-29.db", "tally-2020-01-30.db", "tally-2020-01-31.db",
                                              "tally-2020-02-30.db", today}));
    EXPECT_TRUE(std::regex_match(today, std::regex("tally-20[0-9]{2}-[0-9]{2}-[0-9]{2}\\.db"))) << today;
    EXPECT_EQ(column_texts(kept / today, "SELECT name FROM users"), std::vector<std::string>{"ann"});
    EXPECT_TRUE(made.out.starts_with("backed up \"database/data.db\" to \"backups/" + today + "\" (")) << made.out;
    // January 18 is in the same week as the 19th, which is newer and so stands for that week; it
    // is also too old to be among the seven daily copies.
    EXPECT_NE(made.out.find("removed \"backups/tally-2020-01-18.db\", which the 7 daily and 4 weekly copies kept do not "
                            "include\n"), std::string::npos) << made.out;

    // a second run on the same day keeps today's copy as it is
    const program_result again = admin({"backup", "--keep", "7d,4w", "backups"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "today's copy \"backups/" + today + "\" exists already; kept it\n");

    // Each rule is malformed in its own way: no unit, the same unit twice, a count of zero, a
    // wrong separator, no count, an empty last part, and an unknown unit. They exit with 2, as a
    // bad command line does.
    for (const char* rule : {"7", "7d,7d", "0d", "7d;4w", "d", "4w,", "7x"}) {
        const program_result bad = admin({"backup", "--keep", rule, "backups"});
        EXPECT_EQ(bad.status, 2) << rule;
        EXPECT_TRUE(bad.err.starts_with("tally-admin: --keep takes daily and weekly copies to keep, as 7d,4w")) << bad.err;
    }
    EXPECT_EQ(admin({"--keep", "7d", "check"}).err, "tally-admin: --keep goes with backup only (tally-admin --help shows the commands)\n");
}

// The copy is taken in the middle: what was there before it must come back, and what came after it
// must be found in the file set aside. Rows, schedules, sessions and published files are each
// checked on the side they belong to.
TEST_F(Admin, RestorePutsACheckedCopyInPlaceAndKeepsTheFileAsItWas) {
    make("INSERT INTO users VALUES (1, 'ann', 'a', 'admin');"
         "INSERT INTO activities VALUES (1, 'Dishes', 10);"
         "INSERT INTO history VALUES (1, 1, 'then', 10);"
         "INSERT INTO sessions VALUES ('hash-of-ann', 1, 0, 9999999999);");
    ASSERT_EQ(admin({"set-schedule", "1", "2"}).status, 0);
    ASSERT_EQ(admin({"backup", "copy.db"}).status, 0);
    // the file goes on after the copy: a user, a completion, another rhythm, all published
    ASSERT_EQ(admin({"add-user", "bob", "member"}, "pw\n").status, 0);
    run_sql(db_file(), "INSERT INTO history VALUES (2, 1, 'since', 10);");
    // The rhythm goes from 2 days in the copy to 7 in the live file, and the published schedule
    // with it, so the later check for 2 shows that restore published anew.
    ASSERT_EQ(admin({"set-schedule", "1", "7"}).status, 0);

    const program_result restored = admin({"restore", "copy.db"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    // A pattern, because the name of the file set aside carries the date and time of the run. Its
    // one group captures that name, relative to the working directory, so that the test can open
    // the file.
    const std::regex said("restored \"database/data.db\" from \"copy.db\" \\(checked, at version [0-9]+; every session "
                          "ended\\); the file as it was is in \"(database/data.db.before-restore-[0-9]{8}-[0-9]{6})\"\n"
                          "published the names in \"[^\"]+/scripts/people.json\" and the schedules in \"[^\"]+/scripts/schedule.json\"\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(restored.out, m, said)) << restored.out;
    const fs::path before = work.path() / m[1].str();
    EXPECT_EQ(rows("SELECT name FROM users"), std::vector<std::string>{"ann"});
    EXPECT_EQ(rows("SELECT time FROM history"), std::vector<std::string>{"then"});
    // The copy itself held Ann's session, so the count of 0 means that restore removes the
    // sessions and does not just bring back an empty table.
    EXPECT_EQ(rows("SELECT count(*) FROM sessions"), std::vector<std::string>{"0"}) << "a session ended since could come back";
    // Bob and the later completion exist nowhere else now: the file set aside is the way back if
    // the wrong copy was restored.
    EXPECT_EQ(column_texts(before, "SELECT name FROM users ORDER BY uid"), (std::vector<std::string>{"ann", "bob"}));
    EXPECT_EQ(column_texts(before, "SELECT time FROM history"), (std::vector<std::string>{"then", "since"}));
    EXPECT_EQ(read_file(people_file()), "{\"people\": [\n  {\"uid\": 1, \"name\": \"ann\", \"role\": \"admin\"}\n]}\n");
    EXPECT_EQ(read_file(work.path() / "scripts" / "schedule.json"), "{\"schedule\": [\n  {\"tid\": 1, \"days\": 2}\n]}\n");
    const program_result checked = admin({"check"});
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(checked.out.find("publish-names"), std::string::npos) << "the published files are the restored file's\n"
                                                                   << checked.out;
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(db_file().parent_path())) beside.push_back(entry.path().filename());
    // Any further file in the directory counts, so a temporary copy or a journal of SQLite left
    // beside the database would fail here too.
    EXPECT_EQ(beside.size(), 2u) << "the database and the file as it was, no working copy";
}

// A copy is checked before anything is replaced, so the refusals must leave the live file
// untouched. The second half restores an old but sound copy, which is brought up to date on the
// way.
TEST_F(Admin, RestoreRefusesACopyThatIsNoSoundLedgerAndMovesAnOlderOneForward) {
    make("INSERT INTO users VALUES (1, 'ann', 'a', 'admin');");
    const std::string before = read_file(db_file());
    write_file(work.path() / "junk.db", std::string(4096, 'j'));
    temp_dir other;
    // The damaged database is built in a directory of its own, so the harm stays away from the one
    // the test restores into.
    const fs::path damaged = other.path() / "database" / "data.db";
    fs::create_directories(damaged.parent_path());
    run_sql(damaged, shipped_schema());
    damage_a_page(damaged);
    // An empty err marks the case whose message holds SQLite's own findings about the damage; for
    // it just the ending is compared.
    const struct {
        std::string file, err;
    } refused[] = {
        {"missing.db", "tally-admin: \"missing.db\" does not exist\n"},
        {"junk.db", "tally-admin: \"junk.db\": file is not a database (if it is the right file, it is damaged: restore the "
                    "last backup, or save what SQLite can still read with its shell: sqlite3 \"junk.db\" .recover | sqlite3 "
                    "recovered.db)\n"},
        {damaged.string(), ""},
        {"database/data.db", "tally-admin: \"database/data.db\" is the database itself\n"},
    };
    for (const auto& c : refused) {
        const program_result got = admin({"restore", c.file});
        EXPECT_EQ(got.status, 1) << c.file;
        if (!c.err.empty()) EXPECT_EQ(got.err, c.err);
        else EXPECT_TRUE(got.err.ends_with("): it cannot be restored; try an older copy\n")) << got.err;
        EXPECT_EQ(got.out, "");
    }
    // One comparison for the four refusals together, the attempt to restore the database from
    // itself included.
    EXPECT_EQ(read_file(db_file()), before);

    // a copy from before versions were recorded comes back at the latest version
    run_sql(work.path() / "old.db", "CREATE TABLE users (uid INTEGER PRIMARY KEY, name TEXT NOT NULL, password TEXT NOT NULL, role TEXT NOT NULL);"
                                    "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT NOT NULL, points INTEGER NOT NULL);"
                                    "CREATE TABLE history (uid INTEGER NOT NULL, taskid INTEGER NOT NULL, time TEXT NOT NULL, "
                                    "pointsGained INTEGER NOT NULL); INSERT INTO users VALUES (5, 'old', 'o', 'admin');");
    const program_result old = admin({"restore", "old.db"});
    ASSERT_EQ(old.status, 0) << old.err;
    EXPECT_EQ(rows("PRAGMA user_version"), std::vector<std::string>{std::to_string(admin::latest_version())});
    EXPECT_EQ(rows("SELECT uid || ' ' || name FROM users"), std::vector<std::string>{"5 old"});
    // The upgrade is done on the restored database and not on the file named on the command line,
    // whose user_version is still SQLite's default of 0. A backup must stay usable as it is.
    EXPECT_EQ(column_texts(work.path() / "old.db", "PRAGMA user_version"), std::vector<std::string>{"0"}) << "the copy is left as it was";
}

// The rows are chosen for what is hard in CSV: a comma and quotes in a user's name, a line break
// in a task's name, an empty time, and a uid and a tid that nothing has.
TEST_F(Admin, ExportsTheHistoryAsCsv) {
    make("INSERT INTO users VALUES (1, 'ann', 'a', 'admin');"
         "INSERT INTO users VALUES (2, 'Smith, \"Bo\"', 'b', 'member');"
         "INSERT INTO activities VALUES (1, 'Dishes', 10);"
         "INSERT INTO activities VALUES (2, 'Two' || char(10) || 'lines', 3);"
         "INSERT INTO history VALUES (2, 1, '2024-05-01T08:00:00+02:00', 10);"
         "INSERT INTO history VALUES (1, 2, 'yesterday', 3);"
         "INSERT INTO history VALUES (9, 8, '', -3);");
    // the page's form: every field quoted, names the page would show for a uid or tid nobody has
    const std::string want =
        "\"time\",\"uid\",\"user\",\"tid\",\"task\",\"points\",\"status\"\r\n"
        "\"2024-05-01T08:00:00+02:00\",\"2\",\"Smith, \"\"Bo\"\"\",\"1\",\"Dishes\",\"10\",\"\"\r\n"
        "\"yesterday\",\"1\",\"ann\",\"2\",\"Two\nlines\",\"3\",\"\"\r\n"
        "\"\",\"9\",\"User 9\",\"8\",\"Task 8\",\"-3\",\"\"\r\n";
    const program_result out = admin({"export-history"});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, want);

    const program_result to_file = admin({"export-history", "history.csv"});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(to_file.out, "wrote 3 completions to \"history.csv\"\n");
    // The same text as on standard output, so the two ways of exporting cannot drift apart.
    EXPECT_EQ(read_file(work.path() / "history.csv"), want);
    const program_result again = admin({"export-history", "history.csv"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "tally-admin: \"history.csv\" exists already; not overwriting it\n");
}

// The demo content is checked by its properties where it depends on the day, such as the history,
// and exactly where it does not, such as the users, the schedule and the published files.
TEST_F(Admin, DemoMakesADatabaseOnceWithHashedPasswordsAndPublishedNames) {
    fs::create_directories(work.path() / "scripts");
    const program_result made = admin({"--db", "database/data.db", "demo"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(rows("SELECT uid || ':' || name || ':' || role FROM users ORDER BY uid"),
              (std::vector<std::string>{"1:alice:admin", "2:bob:member", "3:carol:member"}));
    const auto passwords = rows("SELECT password FROM users ORDER BY uid");
    ASSERT_EQ(passwords.size(), 3u);
    EXPECT_TRUE(verifies(passwords[0], "alice-pass"));
    EXPECT_TRUE(verifies(passwords[1], "bob-pass"));
    EXPECT_TRUE(verifies(passwords[2], "carol-pass"));
    EXPECT_FALSE(verifies(passwords[0], "bob-pass"));
    // Counts tasks that earn points and have a name. At least three are wanted, so more can be
    // added to the demo without touching the test.
    const auto tasks = rows("SELECT count(*) FROM activities WHERE points > 0 AND name <> ''");
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_GE(std::stoi(tasks[0]), 3);
    // two weeks of history by all three, as the page writes times, ending yesterday; the rubbish a
    // day overdue; a reward redeemed
    const auto days = rows("SELECT count(DISTINCT substr(time, 1, 10)) || ' ' || count(DISTINCT uid) || ' ' || "
                           "sum(pointsGained < 0) FROM history WHERE time GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T*.000Z' "
                           "AND julianday(time) BETWEEN julianday('now', '-15 days') AND julianday('now')");
    EXPECT_TRUE(days == std::vector<std::string>{"14 3 1"} || days == std::vector<std::string>{"15 3 1"})
        << (days.empty() ? "" : days[0]) << " (days, people, redemptions)";
    // julianday gives NULL for text it cannot read as a time, so equal counts mean that each entry
    // has a readable one, also those the query above filtered out.
    EXPECT_EQ(rows("SELECT count(*) FROM history"), rows("SELECT count(*) FROM history WHERE julianday(time) IS NOT NULL"));
    EXPECT_EQ(rows("SELECT tid || ':' || days FROM schedules"), std::vector<std::string>{"3:7"});
    EXPECT_EQ(read_file(work.path() / "scripts" / "schedule.json"), "{\"schedule\": [\n  {\"tid\": 3, \"days\": 7}\n]}\n");
    EXPECT_EQ(read_file(people_file()),
              "{\"people\": [\n  {\"uid\": 1, \"name\": \"alice\", \"role\": \"admin\"},\n  {\"uid\": 2, \"name\": \"bob\"},\n"
              "  {\"uid\": 3, \"name\": \"carol\"}\n]}\n");

    const std::string before = read_file(db_file());
    const program_result again = admin({"demo"});
    // Running demo again is no error: it reports that the file exists and exits with 0, unlike
    // init, which exits with 1 on a database that has tables.
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "\"database/data.db\" exists; left as it is\n");
    EXPECT_EQ(read_file(db_file()), before) << "an existing database is left as it is";
}

TEST_F(Admin, DemoFillsAFileWithoutTables) {
    // the service leaves an empty file when it starts with database/ and no data.db
    write_file(db_file(), "");
    const program_result made = admin({"demo"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(rows("SELECT name FROM users ORDER BY uid"), (std::vector<std::string>{"alice", "bob", "carol"}));
}

// A new password and a removal log the user out everywhere; end-sessions logs out one user or all.
TEST_F(Admin, PasswordsAndRemovalsEndTheUsersSessions) {
    // The three users let each step end one user's sessions while another's must stay, which the
    // counts by uid show.
    make("INSERT INTO users VALUES (1, 'ann', 'a', 'admin');"
         "INSERT INTO users VALUES (2, 'bob', 'b', 'member');"
         "INSERT INTO users VALUES (3, 'cy', 'c', 'member');");
    // Adds n sessions whose ids are made of the uid and a number from 0, such as "2-0" to "2-2"
    // for three of user 2. A second call for the same uid starts from 0 again, so the test makes
    // one just after that user's earlier sessions have ended.
    const auto sessions_of = [&](int uid, int n) {
        std::string sql;
        for (int i = 0; i < n; ++i)
            sql += "INSERT INTO sessions VALUES ('" + std::to_string(uid) + "-" + std::to_string(i) + "', " + std::to_string(uid) +
                   ", 0, 4000000000);";
        run_sql(db_file(), sql);
    };
    // Groups by uid, so a user without sessions has no entry at all instead of a count of 0. That
    // is why user 2 is simply absent after the password change.
    const auto left = [&] { return rows("SELECT uid || ':' || count(*) FROM sessions GROUP BY uid ORDER BY uid"); };
    sessions_of(1, 2);
    sessions_of(2, 3);
    sessions_of(3, 1);

    const program_result set = admin({"set-password", "bob"}, "new one\n");
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "set the password of user 2: \"bob\" (stored hashed)\nended their 3 sessions\n");
    EXPECT_EQ(left(), (std::vector<std::string>{"1:2", "3:1"}));

    const program_result removed = admin({"remove-user", "cy"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    // The number decides the wording, "1 session" here and "3 sessions" above; the completions are
    // mentioned even when there are 0.
    EXPECT_EQ(removed.out, "removed user 3: \"cy\"; the history keeps their 0 completions under uid 3 and their name\nended their 1 session\n");
    EXPECT_EQ(left(), std::vector<std::string>{"1:2"});

    // nothing to end: no line about it
    const program_result again = admin({"set-password", "bob"}, "newer\n");
    EXPECT_EQ(again.out, "set the password of user 2: \"bob\" (stored hashed)\n");

    sessions_of(2, 1);
    const program_result one = admin({"end-sessions", "--uid", "1"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "ended 2 sessions of user 1: \"ann\"\n");
    EXPECT_EQ(left(), std::vector<std::string>{"2:1"});
    sessions_of(1, 1);
    const program_result all = admin({"end-sessions", "--all"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "ended 2 sessions of every user\n");
    EXPECT_EQ(left(), std::vector<std::string>{});
    // Asked for directly, the number is reported even when it is 0, whereas set-password says
    // nothing when there was nothing to end.
    EXPECT_EQ(admin({"end-sessions", "bob"}).out, "ended 0 sessions of user 2: \"bob\"\n");
}

// An admin's Undo from the command line, as the page's: a reversing entry paired by the page's rule,
// for anyone's entry, with the ones a reversal cannot take back refused.
TEST_F(Admin, UndoTakesBackAnyEntryAsThePagesUndoDoes) {
    // Rows 1 and 2 are alike in user, task and points, which is what the pairing rule turns on.
    // Row 3 belongs to another user, row 4 gained nothing, and row 5 has a uid without a user and
    // a time that is none.
    make("INSERT INTO users VALUES (1, 'ann', 'x', 'admin'), (2, 'bob', 'x', 'member');"
         "INSERT INTO activities VALUES (1, 'Dishes', 5), (2, 'Bins', 3);"
         "INSERT INTO history VALUES (2, 1, '2024-05-01T10:00:00Z', 5), (2, 1, '2024-05-02T10:00:00Z', 5),"
         " (1, 2, '2024-05-02T11:00:00Z', 3), (2, 2, '2024-05-03T10:00:00Z', 0), (9, 2, 'x', 3);");
    const program_result listed = admin({"list-history"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "rowid\ttime\tuser\ttask\tpoints\tstatus\n1\t2024-05-01T10:00:00Z\tbob\tDishes\t5\t\n"
                          "2\t2024-05-02T10:00:00Z\tbob\tDishes\t5\t\n3\t2024-05-02T11:00:00Z\tann\tBins\t3\t\n"
                          "4\t2024-05-03T10:00:00Z\tbob\tBins\t0\t\n5\tx\tUser 9\tBins\t3\t\n");

    // A reversal records the user, the task and the negated points, and no reference to the row it
    // takes back. It is paired with the latest standing entry that matches, so undoing row 1 now
    // would in effect take back row 2. The tool refuses and says which to undo first.
    const program_result older = admin({"undo", "1"});
    EXPECT_EQ(older.status, 1);
    EXPECT_EQ(older.err, "tally-admin: row 1 (\"bob\", \"Dishes\", 5 points) has a later one of the same user, task and points, "
                         "row 2, which a reversal would take back: undo 2 first\n");
    const program_result undone = admin({"undo", "2"});
    ASSERT_EQ(undone.status, 0) << undone.err;
    // The new row's time is the moment of the undo, so it is matched by its form: a date, a time
    // with milliseconds, and Z.
    EXPECT_TRUE(std::regex_match(undone.out, std::regex("took back row 2 \\(\"bob\", \"Dishes\", 5 points\\): row 6 records -5 points "
                                                        "at \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\n")))
        << undone.out;
    EXPECT_EQ(rows("SELECT uid || '/' || taskid || '/' || pointsGained FROM history WHERE rowid = 6"), std::vector<std::string>{"2/1/-5"});
    // Row 2 is already paired with row 6, which leaves row 1 as the latest match. This records row
    // 7.
    EXPECT_EQ(admin({"undo", "1"}).status, 0) << "the older one is the latest standing one now";

    // One case for each reason: already taken back, a reversal itself, no points to reverse, no
    // such row, and an argument that is no number. Rows 2 and 6 are the pair made above, so this
    // table has to come after those undos.
    const std::pair<std::string, std::string> refused[] = {
        {"2", "tally-admin: row 2 (\"bob\", \"Dishes\", 5 points) was taken back already\n"},
        {"6", "tally-admin: row 6 (\"bob\", \"Dishes\", -5 points) takes another entry back: undo that one's reversal instead\n"},
        {"4", "tally-admin: row 4 (\"bob\", \"Bins\", 0 points) gained no points: there is nothing to take back\n"},
        {"99", "tally-admin: no entry of the history has row id 99 (tally-admin list-history shows them)\n"},
        {"x", "tally-admin: ROWID must be a whole number: \"x\"\n"},
    };
    for (const auto& [rowid, err] : refused) {
        const program_result got = admin({"undo", rowid});
        EXPECT_NE(got.status, 0) << rowid;
        EXPECT_EQ(got.err, err) << rowid;
    }
    // The five rows from the setup and the two reversals, rows 6 and 7. The undo of row 5 comes
    // after this count, since it adds a row.
    EXPECT_EQ(rows("SELECT count(*) FROM history"), std::vector<std::string>{"7"}) << "a refused undo records nothing";
    EXPECT_EQ(admin({"undo", "5"}).status, 0) << "an entry of nobody's is taken back too";
}

// A file from before the sessions table has no sessions to end, and is no failure for that.
TEST_F(Admin, AFileWithoutTheSessionsTableHasNoneToEnd) {
    // The rest of the latest tables are still there, but user_version says 1, and the removal
    // below is refused on the strength of that number.
    make("INSERT INTO users VALUES (1, 'ann', 'a', 'admin'); DROP TABLE sessions; PRAGMA user_version = 1;");
    const program_result set = admin({"set-password", "ann"}, "pw\n");
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "set the password of user 1: \"ann\" (stored hashed)\n");
    const program_result all = admin({"end-sessions", "--all"});
    ASSERT_EQ(all.status, 0) << all.err;
    // Success with a count of 0: without the table there can be no session, so the request is
    // already fulfilled.
    EXPECT_EQ(all.out, "ended 0 sessions of every user\n");
    // a removal keeps the user's name for their history, which needs the tables of version 4
    const program_result removed = admin({"remove-user", "ann"});
    EXPECT_EQ(removed.status, 1);
    // Unlike the sessions, this cannot be passed over. Removing the user from such a file would
    // leave their history without a name, so the command stops and points to the upgrade.
    EXPECT_EQ(removed.err, "tally-admin: \"database/data.db\" is at version 1, which keeps no name of a removed user for "
                           "their history: tally-admin upgrade moves it to version " + std::to_string(admin::latest_version()) +
                           " first\n");
}


}  // namespace
}  // namespace tally::testing
