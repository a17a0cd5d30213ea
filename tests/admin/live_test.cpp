// tally-admin beside a running service: what it changes is what the service answers, without a restart.

#include <atomic>
#include <set>
#include <thread>

#include "tests/admin/admin_fixture.hpp"

namespace tally::testing {
namespace {

namespace fs = std::filesystem;

// Runs the admin program as a separate process while a service works on the same directory, then
// checks the effect through HTTP replies and direct SQL reads. Each test gets a fresh fixture and
// so its own workdir, prepares the database, and starts the service before the admin command, so
// that the command meets a service already in use. The commands run with that directory as their
// current one, which is why relative names such as copy.db land there.
class Live : public ::testing::Test {
protected:
    program_result admin(std::vector<std::string> args, const std::string& input = "") {
        // The program's own path goes first, as argv[0]: {"demo"} becomes {binary, "demo"}.
        args.insert(args.begin(), admin_binary().string());
        return run_program(args, wd.dir.path(), input);
    }
    workdir wd;
};

TEST_F(Live, ASetPasswordLogsIn) {
    run_sql(wd.db_file(), "INSERT INTO users VALUES (1, 'ann', 'old plain', 'admin');");
    service svc(wd.dir.path());
    const std::string body_old = "{\"name\": \"ann\", \"password\": \"old plain\"}";
    // Shows that the old password worked on this running service, so the 404 at the end can only
    // come from the change.
    ASSERT_EQ(status_of(post("/login", body_old)), 200);

    // The new password arrives on standard input; its closing newline is not part of it, as the
    // login below sends the password without one.
    const program_result set = admin({"set-password", "ann"}, "new secret\n");
    ASSERT_EQ(set.status, 0) << set.err;
    const std::string reply = post("/login", "{\"name\": \"ann\", \"password\": \"new secret\"}");
    // The whole reply is compared, with only the varying date masked. The length 56 counts the
    // indented body with its line breaks.
    EXPECT_EQ(mask_date(reply),
              "HTTP/1.1 200 OK\r\nContent-Length: 56\r\nContent-Type: application/json; charset=utf-8\r\nDate: <date>\r\n\r\n"
              "{\n    \"uid\": 1,\n    \"name\": \"ann\",\n    \"role\": \"admin\"\n}");
    EXPECT_EQ(status_of(post("/login", body_old)), 404);
}

TEST_F(Live, DemoFillsTheFileTheServiceLeftEmptyAndItsNamesAreServed) {
    fs::remove(wd.db_file());
    service svc(wd.dir.path());
    // the first store operation leaves an empty data.db
    ASSERT_EQ(status_of(get("/getTasks")), 500);
    ASSERT_TRUE(fs::exists(wd.db_file()));
    ASSERT_EQ(fs::file_size(wd.db_file()), 0u);

    const program_result made = admin({"demo"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(status_of(get("/getTasks")), 200);
    EXPECT_EQ(status_of(post("/login", "{\"name\": \"bob\", \"password\": \"bob-pass\"}")), 200);
    const std::string names = get("/scripts/people.json");
    EXPECT_EQ(status_of(names), 200) << names;
    EXPECT_EQ(body_of(names),
              "{\"people\": [\n  {\"uid\": 1, \"name\": \"alice\", \"role\": \"admin\"},\n  {\"uid\": 2, \"name\": \"bob\"},\n"
              "  {\"uid\": 3, \"name\": \"carol\"}\n]}\n");
}

TEST_F(Live, ABackupTakenUnderLoadIsOneConsistentState) {
    // a user whose completions these are, with a password stored hashed, so that check finds nothing
    run_sql(wd.db_file(), "INSERT INTO activities VALUES (1, 'Dishes', 10);"
                          "INSERT INTO users VALUES (1, 'ann', '$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaA', 'member');");
    service svc(wd.dir.path());
    // The load starts before the backup and goes on until some writes have been answered after the
    // backup ended, however fast either runs; so the backup ran while the load did, and what is
    // asserted is what holds at any speed: the copy has every completion answered before the backup
    // began, none that was sent after it ended, and is a prefix of the live history.
    constexpr int before_backup = 100, after_backup = 50, most = 20000;
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::atomic<bool> backup_done{false};
    std::thread load([&] {
        int after = 0;
        for (int i = 0; i < most && after < after_backup; ++i) {
            const bool done_before = backup_done;
            const std::string body = "{\"uid\": 1, \"tid\": 1, \"time\": \"t" + std::to_string(i) + "\", \"pointsGained\": " +
                                     std::to_string(i) + "}";
            if (status_of(post("/completeTask", body)) == 200) ++answered;
            else ++failed;
            if (done_before) ++after;
        }
    });
    while (answered < before_backup && failed == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int answered_before = answered;
    const program_result backup = admin({"backup", "copy.db"});
    const int answered_by_end = answered;
    backup_done = true;
    load.join();
    const int completions = answered;
    ASSERT_EQ(backup.status, 0) << backup.err;
    EXPECT_EQ(failed, 0) << "a completion failed while the backup ran";

    const fs::path copy = wd.dir.path() / "copy.db";
    const auto copied = column_texts(copy, "SELECT time || '=' || pointsGained FROM history ORDER BY rowid");
    const auto live = column_texts(wd.db_file(), "SELECT time || '=' || pointsGained FROM history ORDER BY rowid");
    ASSERT_EQ(live.size(), static_cast<std::size_t>(completions));
    EXPECT_GE(copied.size(), static_cast<std::size_t>(answered_before));
    // at most the one in flight as the backup ended came in besides those answered by then
    EXPECT_LE(copied.size(), static_cast<std::size_t>(answered_by_end) + 1);
    // the copy is the live history as it stood at one moment: a prefix of it, each row whole
    for (std::size_t i = 0; i < copied.size(); ++i) ASSERT_EQ(copied[i], live[i]) << i;

    const program_result checked =
        run_program({admin_binary().string(), "--db", copy.string(), "check"}, wd.dir.path());
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, "\"" + copy.string() + "\": no problems found\n");
}

// The file goes on after its backup, and a restore comes while completions keep coming: the service
// sees the restored file at once, without a restart, and no completion it answered is lost: each is
// in the file as it was (kept beside it) or in the restored one, whichever it reached, never in both.
TEST_F(Live, ARestoreUnderLoadLosesNoAnsweredCompletion) {
    run_sql(wd.db_file(), "INSERT INTO activities VALUES (1, 'Dishes', 10);"
                          "INSERT INTO users VALUES (1, 'ann', 'pw', 'member');");
    service svc(wd.dir.path());
    const auto complete = [](const std::string& time) {
        return status_of(post("/completeTask", "{\"uid\": 1, \"tid\": 1, \"time\": \"" + time + "\", \"pointsGained\": 10}"));
    };
    for (int i = 0; i < 5; ++i) ASSERT_EQ(complete("before backup " + std::to_string(i)), 200);
    ASSERT_EQ(admin({"backup", "copy.db"}).status, 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(complete("after backup " + std::to_string(i)), 200);

    // as in the backup's test: the load spans the restore by construction, whatever the speeds
    std::atomic<bool> restored{false};
    std::vector<std::string> answered;
    int failed = 0;
    std::thread load([&] {
        int after = 0;
        for (int i = 0; i < 20000 && after < 20; ++i) {
            const bool done_before = restored;
            const std::string time = "during " + std::to_string(i);
            if (complete(time) == 200) answered.push_back(time);
            else ++failed;
            if (done_before) ++after;
        }
    });
    while (answered.size() < 20 && failed == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const program_result restore = admin({"restore", "copy.db"});
    restored = true;
    load.join();
    ASSERT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(failed, 0) << "a completion failed while the restore ran";

    const std::size_t at = restore.out.find("the file as it was is in \"");
    ASSERT_NE(at, std::string::npos) << restore.out;
    const std::string kept_name = restore.out.substr(at + 26, restore.out.find('"', at + 26) - at - 26);
    const auto kept = column_texts(wd.dir.path() / kept_name, "SELECT time FROM history ORDER BY rowid");
    const auto live = column_texts(wd.db_file(), "SELECT time FROM history ORDER BY rowid");
    const std::set<std::string> in_kept(kept.begin(), kept.end()), in_live(live.begin(), live.end());
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(in_live.contains("before backup " + std::to_string(i))) << i;
        EXPECT_TRUE(in_kept.contains("after backup " + std::to_string(i))) << "the file as it was keeps what the copy lacks";
        EXPECT_FALSE(in_live.contains("after backup " + std::to_string(i))) << "the restored file is the copy's";
    }
    for (const std::string& time : answered)
        EXPECT_NE(in_kept.contains(time), in_live.contains(time)) << time << ": in neither file, or in both";
    EXPECT_GE(live.size(), 5u + 20u) << "the completions after the restore went to the restored file";

    // the service reads the restored file without a restart
    const std::string history = body_of(get("/getHistory"));
    EXPECT_EQ(history.find("after backup"), std::string::npos) << history;
    EXPECT_NE(history.find("before backup 4"), std::string::npos) << history;
}

}  // namespace
}  // namespace tally::testing
