// The file's data version: the same while nothing is committed, another after every commit (the
// store's own writer, another connection, a schema change, a file moved in place), its schema the
// same unless the schema changed, none where it
// cannot be told without SQLite (no file, not SQLite's, a write-ahead log, a URI, another process
// holding the write lock), and a replaced file's descriptor let go only once no lock is held on it.

#include "store/data_version.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "store/db_handle.hpp"
#include "tests/store/store_fixture.hpp"

namespace tally::store {
namespace {

namespace fs = std::filesystem;

constexpr const char* activities = "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);";

class DataVersion : public testing::store_test {
protected:
    void SetUp() override { testing::exec_sql(db_file, std::string(activities) + "INSERT INTO activities (name, points) VALUES ('Sweep', 5);"); }

    std::optional<data_version> version() { return db.version(); }

    // This process's descriptors on the file whose inode is `inode`.
    static std::size_t descriptors_on_inode(ino_t inode) {
        std::size_t count = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
            struct stat st {};
            if (::stat(entry.path().c_str(), &st) == 0 && st.st_ino == inode && S_ISREG(st.st_mode)) ++count;
        }
        return count;
    }

    static ino_t inode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_ino;
    }

    db_handle db{"sqlite3", db_file.string()};
};

TEST_F(DataVersion, StaysWhileNothingIsCommittedAndChangesWithEveryCommit) {
    const struct {
        const char* what;
        std::function<void()> commit;
        bool changes_schema;
    } commits[] = {
        {"a write of the store's writer",
         [&] { ASSERT_TRUE(db.write("INSERT INTO activities (name, points) VALUES (?, ?)", {std::string("Mop"), std::int64_t{3}})); },
         false},
        {"a write of another connection", [&] { testing::exec_sql(db_file, "UPDATE activities SET points = 9 WHERE tid = 1;"); }, false},
        {"a schema change", [&] { testing::exec_sql(db_file, "ALTER TABLE activities ADD COLUMN note TEXT;"); }, true},
        {"a table made", [&] { testing::exec_sql(db_file, "CREATE TABLE notes (text TEXT);"); }, true},
        {"a change of the user version alone", [&] { testing::exec_sql(db_file, "PRAGMA user_version = 7;"); }, false},
        {"a row deleted", [&] { testing::exec_sql(db_file, "DELETE FROM activities WHERE tid = 1;"); }, false},
    };
    for (const auto& c : commits) {
        const auto before = version();
        ASSERT_TRUE(before) << c.what;
        auto rows = db.query("SELECT * FROM activities");
        ASSERT_TRUE(rows && rows->next());
        rows->release();
        EXPECT_EQ(version(), before) << "a read changes nothing, before " << c.what;
        c.commit();
        const auto after = version();
        ASSERT_TRUE(after) << c.what;
        EXPECT_NE(*after, *before) << c.what;
        EXPECT_EQ(same_schema(*after, *before), !c.changes_schema) << c.what;
        EXPECT_EQ(version(), after) << c.what;
    }
}

TEST_F(DataVersion, NothingWhereAVersionCannotBeTold) {
    const fs::path missing = dir.path() / "missing.db";
    const fs::path empty = dir.path() / "empty.db";
    const fs::path text = dir.path() / "text.db";
    const fs::path logged = dir.path() / "logged.db";
    { std::FILE* f = std::fopen(empty.c_str(), "w"); std::fclose(f); }
    {
        std::FILE* f = std::fopen(text.c_str(), "w");
        std::fputs("this file holds a long line of text and nothing of a database at all\n", f);
        std::fclose(f);
    }
    testing::exec_sql(logged, std::string("PRAGMA journal_mode = WAL;") + activities);
    const struct {
        const char* what;
        std::string source;
    } cases[] = {
        {"no file", missing.string()},
        {"an empty file", empty.string()},
        {"a file that is not SQLite's", text.string()},
        {"a file with a write-ahead log", logged.string()},
        {"a URI", "file:" + db_file.string()},
        {"a database in memory", ":memory:"},
    };
    for (const auto& c : cases) {
        data_version_reader reader(c.source);
        EXPECT_EQ(reader.read(), std::nullopt) << c.what;
    }
    EXPECT_EQ(db_handle("postgres", db_file.string()).version(), std::nullopt) << "a driver the store does not know";

    data_version_reader appearing(missing.string());
    ASSERT_EQ(appearing.read(), std::nullopt);
    testing::exec_sql(missing, activities);
    EXPECT_TRUE(appearing.read()) << "a file that appears later has a version";
}

// While another process holds the write lock, a read would wait for it: there is no version, so the
// caller reads, and meets the lock as a read always has. A lock of this process's own does not count.
TEST_F(DataVersion, NothingWhileAnotherProcessHoldsTheWriteLock) {
    const auto before = version();
    ASSERT_TRUE(before);
    int locked[2], release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* other = nullptr;
        int status = sqlite3_open(db_file.c_str(), &other) == SQLITE_OK &&
                             sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK
                         ? 0
                         : 1;
        char byte = 'x';
        (void)!::write(locked[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        ::_exit(status);
    }
    char byte = 0;
    ASSERT_EQ(::read(locked[0], &byte, 1), 1);
    EXPECT_EQ(version(), std::nullopt);
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0) << "the other process could not take the lock";
    EXPECT_EQ(version(), before) << "a rolled-back transaction changed nothing";
    for (int fd : {locked[0], locked[1], release[0], release[1]}) ::close(fd);

    sqlite3* own = nullptr;
    ASSERT_EQ(sqlite3_open(db_file.c_str(), &own), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(own, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(version(), before) << "this process's own lock";
    sqlite3_exec(own, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(own);
}

// A restore may move a copy in place whose header bytes are the old file's: it is another file all the
// same, and the descriptor on the old one is let go at once when nothing holds a lock on it.
TEST_F(DataVersion, AFileMovedInPlaceIsAnotherVersion) {
    const auto before = version();
    ASSERT_TRUE(before);
    const ino_t old_inode = inode_of(db_file);
    const fs::path copy = dir.path() / "copy.db";
    fs::copy_file(db_file, copy);
    ASSERT_EQ(std::rename(copy.c_str(), db_file.c_str()), 0);
    const auto after = version();
    ASSERT_TRUE(after);
    EXPECT_NE(*after, *before);
    EXPECT_EQ(after->header, before->header) << "the same bytes, another file";
    EXPECT_EQ(descriptors_on_inode(old_inode), 0u);
}

// Closing a descriptor drops every POSIX lock the process holds on its file: the reader's descriptor on
// a replaced file must not take the lock of a connection still reading it.
TEST_F(DataVersion, AReplacedFileKeepsTheLocksOfThisProcessUntilTheyAreLetGo) {
    ASSERT_TRUE(version());
    const fs::path old_file = dir.path() / "old.db";
    ASSERT_EQ(::link(db_file.c_str(), old_file.c_str()), 0);
    const ino_t old_inode = inode_of(db_file);

    sqlite3* reading = nullptr;
    ASSERT_EQ(sqlite3_open(db_file.c_str(), &reading), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reading, "BEGIN; SELECT count(*) FROM activities;", nullptr, nullptr, nullptr), SQLITE_OK);

    const fs::path restored = dir.path() / "restored.db";
    testing::exec_sql(restored, activities);
    ASSERT_EQ(std::rename(restored.c_str(), db_file.c_str()), 0);
    ASSERT_TRUE(version());

    // another process sees the read lock still held: it cannot take the file for a write
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(old_file.c_str(), O_RDWR);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0x40000002;
        probe.l_len = 510;
        ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_RDLCK ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0) << "the read lock on the old file was dropped";
    EXPECT_EQ(descriptors_on_inode(old_inode), 2u) << "the connection's and the reader's";

    ASSERT_EQ(sqlite3_exec(reading, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    // a locked file is tried again once a second
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(version());
    EXPECT_EQ(descriptors_on_inode(old_inode), 1u) << "the reader's descriptor was let go";
    sqlite3_close(reading);
}

}  // namespace
}  // namespace tally::store
