// tally-admin beside a running service: what it changes is what the service answers, without a restart.

#include <atomic>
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
    // Removed before the service starts, so that the service has to create the file itself.
    fs::remove(wd.db_file());
    service svc(wd.dir.path());
    // the first store operation leaves an empty data.db
    ASSERT_EQ(status_of(get("/getTasks")), 500);
    ASSERT_TRUE(fs::exists(wd.db_file()));
    // Zero bytes means no tables yet, so demo has to accept a file that exists but holds nothing.
    ASSERT_EQ(fs::file_size(wd.db_file()), 0u);

    const program_result made = admin({"demo"});
    ASSERT_EQ(made.status, 0) << made.err;
    // The same request that gave 500 now succeeds on the same service process.
    EXPECT_EQ(status_of(get("/getTasks")), 200);
    EXPECT_EQ(status_of(post("/login", "{\"name\": \"bob\", \"password\": \"bob-pass\"}")), 200);
    const std::string names = get("/scripts/people.json");
    EXPECT_EQ(status_of(names), 200) << names;
    EXPECT_EQ(body_of(names),
              "{\"people\": [\n  {\"uid\": 1, \"name\": \"alice\"},\n  {\"uid\": 2, \"name\": \"bob\"},\n"
              "  {\"uid\": 3, \"name\": \"carol\"}\n]}\n");
}

TEST_F(Live, ABackupTakenUnderLoadIsOneConsistentState) {
    // a user whose completions these are, with a password stored hashed, so that check finds nothing
    run_sql(wd.db_file(), "INSERT INTO activities VALUES (1, 'Dishes', 10);"
                          "INSERT INTO users VALUES (1, 'ann', '$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaA', 'member');");
    service svc(wd.dir.path());
    constexpr int completions = 400;
    std::atomic<int> sent{0};
    std::atomic<int> answered_200{0};
    std::thread load([&] {
        for (int i = 0; i < completions; ++i) {
            // Each request carries its own number twice, so number 7 has time t7 and 7 points, and
            // a lost, swapped or mixed row shows in the comparison. The uid and tid match the rows
            // inserted above.
            const std::string body = "{\"uid\": 1, \"tid\": 1, \"time\": \"t" + std::to_string(i) + "\", \"pointsGained\": " +
                                     std::to_string(i) + "}";
            if (status_of(post("/completeTask", body)) == 200) ++answered_200;
            ++sent;
        }
    });
    while (sent < completions / 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Starts once a quarter of the completions, 100 of 400, are through, so that the copy has rows
    // and the load is still running.
    const program_result backup = admin({"backup", "copy.db"});
    const int sent_after_backup = sent;
    // Joined before any ASSERT: a failing one returns from the test, and destroying a thread that
    // is still joinable ends the whole process.
    load.join();
    ASSERT_EQ(backup.status, 0) << backup.err;
    // The backup must not make the service refuse a write, so all 400 have to answer 200.
    EXPECT_EQ(answered_200, completions) << "a completion failed while the backup ran";

    const fs::path copy = wd.dir.path() / "copy.db";
    // One thread sends the completions one by one, so rowid order is sending order and both lists
    // can be compared by index.
    const auto copied = column_texts(copy, "SELECT time || '=' || pointsGained FROM history ORDER BY rowid");
    const auto live = column_texts(wd.db_file(), "SELECT time || '=' || pointsGained FROM history ORDER BY rowid");
    ASSERT_EQ(live.size(), static_cast<std::size_t>(completions));
    EXPECT_GT(copied.size(), 0u);
    // A full copy would prove nothing about load, so the copy must have fewer than all 400 rows.
    EXPECT_LT(copied.size(), static_cast<std::size_t>(completions)) << "the backup ran after the load had ended";
    EXPECT_LE(copied.size(), static_cast<std::size_t>(sent_after_backup));
    // the copy is the live history as it stood at one moment: a prefix of it, each row whole
    for (std::size_t i = 0; i < copied.size(); ++i) ASSERT_EQ(copied[i], live[i]) << i;

    // Called without the fixture's helper so that --db can point check at the copy instead of the
    // live file.
    const program_result checked =
        run_program({admin_binary().string(), "--db", copy.string(), "check"}, wd.dir.path());
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, "\"" + copy.string() + "\": no problems found\n");
}

}  // namespace
}  // namespace tally::testing
