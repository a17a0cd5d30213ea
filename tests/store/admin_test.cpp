// tally-admin, run as a program in a temporary working directory, on real database files.

#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/store/store_fixture.hpp"

// POSIX leaves this declaration to the program. It is passed on so that the tool runs with the
// test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tally::store::testing::column_texts;
using tally::store::testing::exec_sql;
using tally::store::testing::temp_dir;

// The status stays -1 when the program could not be started or was ended by a signal.
struct outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads in binary so that whole database files can be compared byte for byte. A file that cannot
// be opened gives an empty string.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Admin : public ::testing::Test {
protected:
    // Runs tally-admin in the working directory with `input` on its standard input.
    outcome run(std::vector<std::string> args, const std::string& input = "") {
        // The files for the standard streams live outside the working directory, so the tool never
        // finds them beside its database.
        const fs::path io = io_dir.path();
        std::ofstream(io / "in", std::ios::binary) << input;
        posix_spawn_file_actions_t actions;
        // The child carries these actions out in the order they are added: the three streams are
        // opened first, and the change of directory comes last.
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, (io / "in").c_str(), O_RDONLY, 0);
        // Truncating gives each run fresh output, although one test may run the tool several
        // times.
        posix_spawn_file_actions_addopen(&actions, 1, (io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, work.path().c_str());
        args.insert(args.begin(), TALLY_ADMIN_PATH);
        // The pointers lead into the strings of args, so args must not change from here on. It was
        // taken by value because argv needs writable characters.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        outcome result;
        // posix_spawn returns the error number itself, so anything but 0 is a failure.
        if (posix_spawn(&pid, TALLY_ADMIN_PATH, &actions, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start " << TALLY_ADMIN_PATH;
        } else {
            int wait_status = 0;
            // Waiting comes before reading, so the output files are complete by then.
            waitpid(pid, &wait_status, 0);
            result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
            result.out = read_all(io / "out");
            result.err = read_all(io / "err");
        }
        posix_spawn_file_actions_destroy(&actions);
        return result;
    }

    std::vector<std::string> rows(const std::string& sql) { return column_texts(db_file(), sql); }
    // Where the tool puts its database when no --db is given, relative to its working directory.
    fs::path db_file() const { return work.path() / "database" / "data.db"; }

    // GoogleTest makes a new fixture object for each test, so each starts with empty directories.
    temp_dir work, io_dir;
};

// The stored string carries its own salt and cost settings, so a password is checked against it
// and never compared with a hash made afresh.
bool verifies(const std::string& hash, const std::string& password) {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Joins the column names with commas in the order of the table's definition. An unknown table has
// no rows here and gives an empty string.
std::string columns_of(const fs::path& db, const std::string& table) {
    std::string joined;
    for (const auto& name : column_texts(db, "SELECT name FROM pragma_table_info('" + table + "')"))
        joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

TEST_F(Admin, InitMakesTheThreeTablesAndNeverOverwrites) {
    const outcome made = run({"init"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(columns_of(db_file(), "users"), "uid,name,password,role");
    EXPECT_EQ(columns_of(db_file(), "activities"), "tid,name,points");
    EXPECT_EQ(columns_of(db_file(), "history"), "uid,taskid,time,pointsGained");

    // The added row makes the file differ from a fresh one, so a second init that rebuilt the
    // tables could not go unnoticed.
    exec_sql(db_file(), "INSERT INTO activities (name, points) VALUES ('kept', 1);");
    const std::string before = read_all(db_file());
    const outcome again = run({"init"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "tally-admin: database/data.db already holds tables; not overwriting it\n");
    EXPECT_EQ(read_all(db_file()), before);
}

TEST_F(Admin, InitTakesTheSchemaOfTheWorkingDirectoryFirst) {
    fs::create_directories(work.path() / "database");
    std::ofstream(work.path() / "database" / "schema.sql") << "CREATE TABLE only_here (x INTEGER);";
    const outcome made = run({"init"});
    ASSERT_EQ(made.status, 0) << made.err;
    // Exactly one name is expected, so the built-in schema must not be applied on top of the local
    // one.
    EXPECT_EQ(rows("SELECT name FROM sqlite_master"), std::vector<std::string>{"only_here"});
}

TEST_F(Admin, InitWithoutASchemaFileUsesTheEmbeddedOne) {
    // a copy of the tool far from any project: only the text built into it is left
    const fs::path copy = io_dir.path() / "bin" / "tally-admin";
    fs::create_directories(copy.parent_path());
    fs::copy_file(TALLY_ADMIN_PATH, copy);
    const fs::path db = work.path() / "elsewhere.db";
    // run() starts the program at its built path, so the copy is started through the shell
    // instead. The && makes a failed cd count as a failure of the whole command.
    const std::string command =
        "cd " + work.path().string() + " && " + copy.string() + " --db " + db.string() + " init >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(columns_of(db, "activities"), "tid,name,points");
    EXPECT_EQ(columns_of(db, "history"), "uid,taskid,time,pointsGained");
}

TEST_F(Admin, InitFillsAnEmptyFileAndRefusesOneThatIsNoDatabase) {
    fs::create_directories(work.path() / "database");
    // A file of zero bytes counts as a database without tables, so init fills it rather than
    // refusing.
    std::ofstream(db_file()).close();
    const outcome filled = run({"init"});
    ASSERT_EQ(filled.status, 0) << filled.err;
    EXPECT_EQ(columns_of(db_file(), "users"), "uid,name,password,role");

    const fs::path junk = work.path() / "junk.db";
    // These bytes lack the header of a SQLite file. The refusal must also leave them as they were,
    // which the last check confirms.
    std::ofstream(junk) << std::string(2048, 'j');
    const outcome refused = run({"--db", "junk.db", "init"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tally-admin: junk.db: file is not a database\n");
    EXPECT_EQ(read_all(junk), std::string(2048, 'j'));
}

TEST_F(Admin, AddsTasksAndUsersWithHashedOrPlainPasswords) {
    ASSERT_EQ(run({"init"}).status, 0);
    const outcome task = run({"add-task", "Sweep the yard", "5"});
    ASSERT_EQ(task.status, 0) << task.err;
    EXPECT_EQ(rows("SELECT tid || '|' || name || '|' || points FROM activities"),
              std::vector<std::string>{"1|Sweep the yard|5"});

    // The line end on standard input is not part of the password: a lone LF is removed here, and
    // CR LF in the plain case below.
    ASSERT_EQ(run({"add-user", "ann", "admin"}, "s3cret pass\n").status, 0);
    ASSERT_EQ(run({"add-user", "--plain", "bob", "member"}, "typed as is\r\n").status, 0);
    const auto passwords = rows("SELECT password FROM users ORDER BY uid");
    ASSERT_EQ(passwords.size(), 2u);
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(passwords[0].rfind("$argon2id$", 0), 0u) << passwords[0];
    EXPECT_TRUE(verifies(passwords[0], "s3cret pass"));
    EXPECT_FALSE(verifies(passwords[0], "s3cret pass\n"));
    EXPECT_EQ(passwords[1], "typed as is");
    EXPECT_EQ(rows("SELECT name || ':' || role FROM users ORDER BY uid"),
              (std::vector<std::string>{"ann:admin", "bob:member"}));
}

TEST_F(Admin, FailuresExitNonZeroWithOneLine) {
    ASSERT_EQ(run({"init"}).status, 0);
    // Status 2 stands for a command line that makes no sense, and status 1 for a sensible one that
    // could not be carried out.
    const struct {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err;
    } cases[] = {
        {{"add-task", "Sweep", "5x"}, "", 2,
         "tally-admin: POINTS must be a whole number: 5x (tally-admin --help shows the commands)\n"},
        {{"add-task", "Sweep"}, "", 2, "tally-admin: add-task takes NAME and POINTS (tally-admin --help shows the commands)\n"},
        {{"add-user", "ann", "admin"}, "", 1, "tally-admin: no password on standard input\n"},
        {{"--db", "missing.db", "add-task", "Sweep", "5"}, "", 1, "tally-admin: missing.db: unable to open database file\n"},
        {{"frobnicate"}, "", 2, "tally-admin: unknown command frobnicate (tally-admin --help shows the commands)\n"},
        {{}, "", 2, "tally-admin: no command given (tally-admin --help shows the commands)\n"},
    };
    for (const auto& c : cases) {
        const outcome got = run(c.args, c.input);
        EXPECT_EQ(got.status, c.status) << got.err;
        EXPECT_EQ(got.err, c.err);
    }
    // A failed add-task must not leave a new, empty database behind at the mistyped path.
    EXPECT_FALSE(fs::exists(work.path() / "missing.db"));
    EXPECT_EQ(rows("SELECT count(*) FROM activities"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT count(*) FROM users"), std::vector<std::string>{"0"});
}

TEST_F(Admin, DemoMakesADatabaseOnceWithHashedPasswords) {
    // The option names the default path in full, so the second demo below, run without it, meets
    // the same file.
    const outcome made = run({"--db", "database/data.db", "demo"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(rows("SELECT uid || ':' || name || ':' || role FROM users ORDER BY uid"),
              (std::vector<std::string>{"1:alice:admin", "2:bob:member", "3:carol:member"}));
    const auto passwords = rows("SELECT password FROM users ORDER BY uid");
    ASSERT_EQ(passwords.size(), 3u);
    EXPECT_TRUE(verifies(passwords[0], "alice-pass"));
    EXPECT_TRUE(verifies(passwords[1], "bob-pass"));
    EXPECT_TRUE(verifies(passwords[2], "carol-pass"));
    EXPECT_FALSE(verifies(passwords[0], "bob-pass"));
    // The tasks' wording is left free: only a name, positive points and a count of at least three
    // are required.
    const auto tasks = rows("SELECT count(*) FROM activities WHERE points > 0 AND name <> ''");
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_GE(std::stoi(tasks[0]), 3);
    EXPECT_EQ(rows("SELECT count(*) FROM history"), std::vector<std::string>{"0"});

    const std::string before = read_all(db_file());
    const outcome again = run({"demo"});
    // Unlike init, which exits with 1, demo treats an existing database as success.
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_all(db_file()), before) << "an existing database is left as it is";
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // libsodium must be set up before the tests verify passwords. It returns 1 if that was done
    // already, so only a negative result is a failure.
    if (sodium_init() < 0) return 1;
    return RUN_ALL_TESTS();
}
