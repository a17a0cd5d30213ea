// The versions of a database: init makes the latest from the steps, database/schema.sql makes the same
// schema, and `tally-admin upgrade` on a table of files (each earlier version, the latest, a newer
// one, a damaged one, one of no version) moves forward only what it knows, after a backup.

#include <algorithm>
#include <regex>

#include "tests/admin/admin_fixture.hpp"
#include "tools/admin/schema.hpp"

namespace tally::testing {
namespace {

namespace fs = std::filesystem;

// The three tables as tally-admin made them before versions were recorded (user_version 0). Kept here
// as they were, so that this form stays covered whatever the steps become.
constexpr std::string_view made_before_versions = R"sql(
CREATE TABLE users (uid INTEGER PRIMARY KEY, name TEXT NOT NULL, password TEXT NOT NULL, role TEXT NOT NULL);
CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT NOT NULL, points INTEGER NOT NULL);
CREATE TABLE history (uid INTEGER NOT NULL, taskid INTEGER NOT NULL, time TEXT NOT NULL, pointsGained INTEGER NOT NULL);
)sql";

// The inserts name no columns, so each row must match the number and order of the columns of
// whatever form it is run on, which includes every earlier version and the latest. A step that
// adds an ordinary column to one of these tables would make them fail.
constexpr std::string_view some_rows = "INSERT INTO users VALUES (1, 'ann', 'pw', 'admin');"
                                       "INSERT INTO activities VALUES (1, 'Dishes', 10);"
                                       "INSERT INTO history VALUES (1, 1, '2024-01-01', 10);";

// Each run of white space becomes one space, so "CREATE INDEX a\n    ON b" and "CREATE INDEX a ON
// b" compare equal. Space at either end shrinks to one space but is not removed.
std::string collapsed(const std::string& sql) { return std::regex_replace(sql, std::regex("\\s+"), " "); }

// The schema of a file as SQLite sees it: its version, and every object with its columns, keys and
// flags. Tables by what they are, not by the text that made them, since an ALTER TABLE in a step
// rewrites that text; other objects by their text, white space collapsed.
std::vector<std::string> shape_of(const fs::path& db) {
    // The version has to stay the first entry: the init test reads it with front(). Because it is
    // part of the shape, comparing two shapes compares their recorded versions too.
    std::vector<std::string> shape = column_texts(db, "SELECT 'version ' || user_version FROM pragma_user_version");
    // Sorting by name makes the result independent of the order in which the tables were created,
    // so two shapes can be compared element by element.
    for (const std::string& table : column_texts(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
        const std::string of = "('" + table + "')";
        // In SQL, joining NULL to a text gives NULL, so a column without a default, or a foreign
        // key that names no parent column, would lose its whole row without ifnull. Column names
        // that are also keywords, such as "notnull" and "from", need the double quotes. In the
        // form made before versions, users.uid reads "column 0 uid INTEGER notnull=0 default=-
        // pk=1 hidden=0".
        for (const std::string& sql :
             {"SELECT 'table ' || name || ' wr=' || wr || ' strict=' || strict FROM pragma_table_list" + of,
              "SELECT 'column ' || cid || ' ' || name || ' ' || type || ' notnull=' || \"notnull\" || ' default=' || "
              "ifnull(dflt_value, '-') || ' pk=' || pk || ' hidden=' || hidden FROM pragma_table_xinfo" + of,
              "SELECT 'references ' || \"table\" || '(' || ifnull(\"to\", '') || ') from ' || \"from\" || ' ' || "
              "on_update || ' ' || on_delete FROM pragma_foreign_key_list" + of})
            for (const std::string& row : column_texts(db, sql)) shape.push_back(row);
    }
    // Indexes that SQLite makes itself for a UNIQUE or PRIMARY KEY constraint have a NULL sql
    // text; ifnull keeps them in the list by their name and table, so a lost constraint still
    // shows as a difference.
    for (const std::string& row : column_texts(db, "SELECT type || ' ' || name || ' on ' || tbl_name || ': ' || "
                                                   "ifnull(sql, '') FROM sqlite_schema WHERE type <> 'table' ORDER BY name"))
        shape.push_back(collapsed(row));
    return shape;
}

// A file at `version` (1 .. latest) as the steps up to it make it.
void make_at_version(const fs::path& db, int version) {
    std::string sql;
    // The step texts are joined in the order of schema_steps() with nothing between them, so that
    // order must be one they can run in, and each text must end its last statement with a
    // semicolon.
    for (const admin::schema_step& step : admin::schema_steps())
        if (step.version <= version) sql += std::string(step.sql);
    run_sql(db, sql + "PRAGMA user_version = " + std::to_string(version) + ";");
}

class Upgrade : public admin_test {
protected:
    // Only the directory is made here, since SQLite creates a missing file but not a missing
    // directory. Each test then fills db_file() itself.
    void SetUp() override { fs::create_directories(db_file().parent_path()); }

    // Runs the real program's init in a directory of its own, so db_file() stays free for the form
    // under test. The status is checked with EXPECT because the fatal ASSERT macros only work in
    // functions that return void; after a failed init the shape is still read, and the comparison
    // in the caller fails as well.
    std::vector<std::string> latest_shape() {
        temp_dir dir;
        const fs::path db = dir.path() / "latest.db";
        const program_result made = run_program({admin_binary().string(), "--db", db.string(), "init"});
        EXPECT_EQ(made.status, 0) << made.err;
        return shape_of(db);
    }
    std::vector<std::string> files_in_database_dir() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(db_file().parent_path())) names.push_back(entry.path().filename());
        // The order of a directory iteration is unspecified. Once sorted, "data.db" comes before
        // any longer name that begins with it, which the test of the default backup name relies
        // on.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Set during static initialisation, before main, so latest_version() must not depend on a global
// of another source file that may not be initialised yet.
const std::string latest = std::to_string(admin::latest_version());

TEST_F(Upgrade, InitAndTheShippedSchemaMakeTheLatestVersionAlike) {
    const std::vector<std::string> made_by_init = latest_shape();
    // front() on an empty vector is undefined, so the test has to stop here if no shape was read.
    ASSERT_FALSE(made_by_init.empty());
    EXPECT_EQ(made_by_init.front(), "version " + latest);
    // The shipped schema must record the version itself: nothing here sets user_version, and the
    // comparison below includes it.
    run_sql(db_file(), shipped_schema());
    EXPECT_EQ(shape_of(db_file()), made_by_init) << "database/schema.sql and the steps disagree";

    temp_dir dir;
    // The third way to the same shape is the steps' texts run directly, without the program. It
    // needs a new file, as db_file() already holds these tables and creating them again would
    // clash.
    make_at_version(dir.path() / "steps.db", admin::latest_version());
    EXPECT_EQ(shape_of(dir.path() / "steps.db"), made_by_init);
}

TEST_F(Upgrade, MovesEveryEarlierFormForwardAfterABackup) {
    struct earlier {
        std::string name;
        int version;      // the version it is at, which upgrade reports
        int recorded;     // its user_version
        // Fills a database file that does not exist yet; its directory must have been created
        // before the call.
        std::function<void(const fs::path&)> make;
    };
    std::vector<earlier> cases{
        {"made before versions were recorded", 1, 0, [](const fs::path& db) { run_sql(db, made_before_versions); }}};
    // Adds one case for each version below the latest: if the latest were 3, the list would be the
    // unrecorded form, version 1 and version 2. If it is 1, the loop adds nothing and the
    // unrecorded form is the only case. The lambda copies v, because it is called after the loop
    // has ended.
    for (int v = 1; v < admin::latest_version(); ++v)
        cases.push_back({"version " + std::to_string(v), v, v, [v](const fs::path& db) { make_at_version(db, v); }});
    const std::vector<std::string> want = latest_shape();

    for (const earlier& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        // The same layout as the program's default path, which is relative to the working
        // directory. No --db is given below, so both "database/data.db" and "before.db" are found
        // from dir.path().
        const fs::path db = dir.path() / "database" / "data.db";
        fs::create_directories(db.parent_path());
        c.make(db);
        // Rows go in before the upgrade, so that the checks below can show them in both the
        // upgraded file and the backup.
        run_sql(db, some_rows);
        const program_result got = run_program({admin_binary().string(), "upgrade", "before.db"}, dir.path());
        ASSERT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.err, "");
        // Only the unrecorded form can meet this, and only while the latest version is 1: its
        // tables are then current and just the number is missing. With a latest version of 3 the
        // same file would take the other branch and report "from version 1 (not recorded) to
        // version 3".
        if (c.version == admin::latest_version())
            EXPECT_EQ(got.out, "recorded version " + latest + " in \"database/data.db\", which held it without the "
                               "record; the file as it was is in \"before.db\"\n");
        else
            EXPECT_EQ(got.out, "upgraded \"database/data.db\" from version " + std::to_string(c.version) +
                                   (c.recorded == 0 ? " (not recorded)" : "") + " to version " + latest +
                                   "; the file as it was is in \"before.db\"\n");
        EXPECT_EQ(shape_of(db), want);
        // The data has to survive on both sides: the steps must carry the rows over, and the
        // backup must have been taken with them in it.
        for (const fs::path& file : {db, dir.path() / "before.db"}) {
            EXPECT_EQ(column_texts(file, "SELECT name FROM users"), std::vector<std::string>{"ann"}) << file;
            EXPECT_EQ(column_texts(file, "SELECT time FROM history"), std::vector<std::string>{"2024-01-01"}) << file;
        }
        // Compared with the recorded number and not with the version reported: for the form made
        // before versions the backup must still say 0, although upgrade calls it version 1.
        EXPECT_EQ(column_texts(dir.path() / "before.db", "PRAGMA user_version"),
                  std::vector<std::string>{std::to_string(c.recorded)})
            << "the backup is the file as it was";

        // A second run must find nothing left to do. It gets a backup name not used before, so
        // that the absence of that file proves no backup was made.
        const program_result again = run_program({admin_binary().string(), "upgrade", "again.db"}, dir.path());
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out, "\"database/data.db\" is at version " + latest + " already; nothing to do\n");
        EXPECT_FALSE(fs::exists(dir.path() / "again.db")) << "nothing to do, nothing to back up";
    }
}

TEST_F(Upgrade, LeavesEveryOtherFileAsItIs) {
    const std::string at_latest = shipped_schema();
    const struct {
        std::string name;
        std::string sql;  // run on an empty file; empty: damaged as damage_a_page does
        int status;
        std::string out, err;  // err: a part of what it writes on standard error
    } cases[] = {
        {"the latest version", at_latest + std::string(some_rows), 0,
         "\"database/data.db\" is at version " + latest + " already; nothing to do\n", ""},
        {"a newer version", at_latest + "PRAGMA user_version = " + std::to_string(admin::latest_version() + 1) + ";", 1, "",
         "tally-admin: \"database/data.db\" is at version " + std::to_string(admin::latest_version() + 1) +
             ", made by a newer tally-admin; this one knows versions up to " + latest + " and leaves it as it is\n"},
        {"a version no tally-admin makes", at_latest + "PRAGMA user_version = -1;", 1, "",
         "tally-admin: \"database/data.db\" records version -1, which no tally-admin makes; it was left as it is "
         "(tally-admin check says more)\n"},
        {"no version and other tables", "CREATE TABLE notes (text);", 1, "",
         "tally-admin: \"database/data.db\" records no version and lacks the tables users, activities and history, so "
         "it is no Tally database of any version; it was left as it is (tally-admin check says more)\n"},
        {"a damaged file", "", 1, "",
         "tally-admin: \"database/data.db\" is damaged (SQLite's integrity check: \"On tree page "},  // + the page
        {"a file without tables", "PRAGMA user_version = 0;", 1, "",
         "tally-admin: \"database/data.db\" holds no tables (tally-admin init makes them)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the whole directory also clears any backup or journal a failed case left
        // behind, which would otherwise spoil the file list of the next one.
        fs::remove_all(db_file().parent_path());
        fs::create_directories(db_file().parent_path());
        std::string err = c.err;
        // The expected text can only be finished here, because the page number is known once the
        // damage is done: if damage_a_page returned 3, the message would have to contain "On tree
        // page 3 cell ".
        if (c.sql.empty()) {
            run_sql(db_file(), std::string(made_before_versions));
            err += std::to_string(damage_a_page(db_file())) + " cell ";
        } else {
            run_sql(db_file(), c.sql);
        }
        // Read after the file is prepared and before the program runs, so the later comparison
        // shows, byte for byte, whether upgrade wrote to it.
        const std::string before = read_file(db_file());
        const program_result got = admin({"upgrade"});
        EXPECT_EQ(got.status, c.status) << got.err;
        EXPECT_EQ(got.out, c.out);
        EXPECT_NE(got.err.find(err), std::string::npos) << got.err;
        // Searching for an empty text succeeds in any output, so the check above says nothing for
        // a case that expects silence; this one requires standard error to be empty exactly then.
        EXPECT_EQ(got.err.empty(), c.err.empty()) << got.err;
        if (c.sql.empty()) {
            EXPECT_TRUE(got.err.ends_with(") and was left as it is: restore the last backup, or save what SQLite can "
                                          "still read with its shell: sqlite3 \"database/data.db\" .recover | sqlite3 "
                                          "recovered.db\n"))
                << got.err;
        }
        EXPECT_EQ(read_file(db_file()), before);
        EXPECT_EQ(files_in_database_dir(), std::vector<std::string>{"data.db"}) << "no backup, no journal left";
    }
}

TEST_F(Upgrade, ABackupThatCannotBeMadeStopsIt) {
    run_sql(db_file(), std::string(made_before_versions) + std::string(some_rows));
    // A file already holding the backup's name must make upgrade stop before it changes the
    // database, and must itself keep its content.
    write_file(work.path() / "taken.db", "keep me");
    const std::string before = read_file(db_file());
    const program_result refused = admin({"upgrade", "taken.db"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tally-admin: \"taken.db\" exists already; not overwriting it; the file was not upgraded\n");
    EXPECT_EQ(read_file(db_file()), before);
    EXPECT_EQ(read_file(work.path() / "taken.db"), "keep me");

    // without a name the backup goes beside the file, named by the time
    const program_result upgraded = admin({"upgrade"});
    // The same database is used again: the refused run left it in its old form, so there is still
    // something to upgrade.
    ASSERT_EQ(upgraded.status, 0) << upgraded.err;
    const std::vector<std::string> files = files_in_database_dir();
    // Must hold before files[1] is read: the database and its one backup, with no journal beside
    // them.
    ASSERT_EQ(files.size(), 2u);
    // regex_match covers the whole name, for example "data.db.before-upgrade-20240501-134507".
    EXPECT_TRUE(std::regex_match(files[1], std::regex(R"(data\.db\.before-upgrade-\d{8}-\d{6})"))) << files[1];
    EXPECT_NE(upgraded.out.find("the file as it was is in \"database/" + files[1] + "\"\n"), std::string::npos)
        << upgraded.out;
}

TEST_F(Upgrade, CheckSaysWhenAFileNeedsIt) {
    run_sql(db_file(), std::string(made_before_versions));
    const program_result older = admin({"check"});
    // A missing version is only a warning, so check still succeeds on this file.
    EXPECT_EQ(older.status, 0) << older.err;
    EXPECT_NE(older.out.find("warning: the file records no version (it was made before tally-admin recorded them, "
                             "and holds version 1); "),
              std::string::npos)
        << older.out;
    EXPECT_NE(older.out.find("tally-admin upgrade"), std::string::npos) << older.out;

    ASSERT_EQ(admin({"upgrade", "copy.db"}).status, 0);
    const program_result upgraded = admin({"check"});
    EXPECT_EQ(upgraded.status, 0) << upgraded.err;
    // Looks for the bare word, so any mention of an upgrade in the output for a current file fails
    // the test.
    EXPECT_EQ(upgraded.out.find("upgrade"), std::string::npos) << upgraded.out;

    // Only the number is raised while the tables stay at the latest form, so the remark about a
    // newer file must come from the version alone.
    run_sql(db_file(), "PRAGMA user_version = " + std::to_string(admin::latest_version() + 1) + ";");
    const program_result newer = admin({"check"});
    EXPECT_NE(newer.out.find("newer than this tally-admin knows"), std::string::npos) << newer.out;
}

}  // namespace
}  // namespace tally::testing
