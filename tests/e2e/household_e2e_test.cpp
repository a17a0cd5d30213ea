// The household run from the page (TALLY_SESSIONS=on), on the real binary and a real database file:
// each route that manages tasks, people and approvals, its success and its refusals (with nothing
// stored for a refusal), the files published for the page as tally-admin writes them, the member who
// gets 403 on every one of them, and `tally-admin check` clean after each test. With sessions off
// none of these routes is there.

#include <gtest/gtest.h>

#include <regex>

#include "tests/store/store_fixture.hpp"
#include "tests/support/process.hpp"
#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

using store::testing::column_texts;

// Runs the household routes as ann, the admin, and as members, and looks at a change from several
// sides: the reply, the rows in the database file, the published JSON files and the next request.
// SetUp seeds the database, starts the service with sessions on and logs ann and bob in; post_as
// and get_as then send their cookies. TearDown runs the admin tool's check over the file a test
// leaves, so a test also fails when its requests left the data inconsistent. The expected numbers
// rest on the seed: uids 1 to 3, tasks 1 and 2, and bob's two completions. The last test stands
// apart, with a service of its own and sessions off.
constexpr std::string_view json_type = "Content-Type: application/json\r\n";

// Comparing a whole body with this pins the wording of the message as well as the error code.
// Neither argument is escaped, so they must hold no quotes or backslashes.
std::string refusal(std::string_view error, std::string_view message) {
    return "{\n    \"error\": \"" + std::string(error) + "\",\n    \"message\": \"" + std::string(message) + "\"\n}";
}

// ann is the one admin, bob and cy are members. Dishes (5) are for anyone, the movie night a reward
// of -10; bob has 8 points.
class Household : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory that published() reads from; create_directories does not mind if it is
        // already there.
        std::filesystem::create_directories(wd / "scripts");
        // as tally-admin adds them, hashed, so that its check finds nothing to say of them
        for (const auto& [name, role] : {std::pair{"ann", "admin"}, {"bob", "member"}, {"cy", "member"}}) {
            // The order of the names fixes the uids the tests count on: ann 1, bob 2, cy 3. The
            // password is the name with "-pw" after it and is passed as a line of input, not as an
            // argument.
            const program_result added = run_program({admin_binary().string(), "add-user", name, role}, wd.dir.path(),
                                                     std::string(name) + "-pw\n");
            // A fatal failure in SetUp skips the test body, but TearDown still runs, so its check
            // may then report a second failure.
            ASSERT_EQ(added.status, 0) << added.err;
        }
        // These rows go straight into the file before the service starts. Bob's two completions
        // make 5 + 3 = 8 points, and later counts of history rows and balances start from them.
        run_sql(wd.db_file(), "INSERT INTO activities VALUES (1, 'Dishes', 5);"
                              "INSERT INTO activities VALUES (2, 'Movie night', -10);"
                              "INSERT INTO history VALUES (2, 1, 'before', 5);"
                              "INSERT INTO history VALUES (2, 1, 'again', 3);");
        service::options o;
        o.sessions = "on";
        svc = std::make_unique<service>(wd.dir.path(), o);
        // Only ann and bob get a session here; the tests that need cy log her in themselves.
        ann = log_in("ann", "ann-pw");
        bob = log_in("bob", "bob-pw");
    }
    // Runs while svc is still alive, since members are destroyed only after TearDown, so the check
    // reads the file beside the running service. The output is compared whole, so one extra line
    // from the check fails the test even when the exit status is 0.
    void TearDown() override {
        // whatever a test did through the service leaves a file that tally-admin finds sound
        const program_result checked = run_program({admin_binary().string(), "check"}, wd.dir.path());
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        EXPECT_EQ(checked.out, "\"database/data.db\": no problems found\n");
    }

    // Returns the name=value part of the cookie, cut at the first semicolon, ready to be sent back
    // in a Cookie header. ASSERT cannot be used in a function that returns a value, so a failed
    // login is reported and the test goes on with a useless cookie. Name and password are put into
    // the JSON unescaped.
    std::string log_in(std::string_view name, std::string_view password) {
        const std::string reply = post("/login", "{\"name\": \"" + std::string(name) + "\", \"password\": \"" +
                                                     std::string(password) + "\"}",
                                       std::string(json_type));
        EXPECT_EQ(status_of(reply), 200) << name << "\n" << reply;
        const std::string set = header_of(reply, "Set-Cookie");
        return set.substr(0, set.find(';'));
    }
    // The extra headers travel as one string, so each of them has to end with its own line break.
    std::string post_as(const std::string& cookie, std::string_view target, std::string_view body) {
        return post(target, body, std::string(json_type) + "Cookie: " + cookie + "\r\n");
    }
    std::string get_as(const std::string& cookie, std::string_view target) { return get(target, "Cookie: " + cookie + "\r\n"); }
    // Reads the database file directly, past the service, so a test sees what was stored and not
    // what a reply claims.
    std::vector<std::string> rows(const std::string& sql) { return column_texts(wd.db_file(), sql); }
    // The file is read anew on each call, so it shows what the latest request left there.
    std::string published(std::string_view file) { return read_file(wd / ("scripts/" + std::string(file))); }

    // Has to stay ahead of svc: the service is then destroyed first, while the directory object
    // still exists.
    workdir wd;
    std::unique_ptr<service> svc;
    // Session cookies in name=value form, not the names of the users.
    std::string ann, bob;
};

// Builds a /saveTask body. A tid of 0 adds a task, which takes the next id, and another tid edits
// that task. people goes in as raw JSON, so a test can pass null, [] or a list such as [{"uid":
// 2}]; the other strings are quoted but not escaped, which is enough for the values used here.
std::string setting_body(std::int64_t tid, std::string_view name, std::int64_t points, std::string_view every,
                         std::string_view assign, std::string_view people, std::int64_t approval) {
    return "{\"tid\": " + std::to_string(tid) + ", \"name\": \"" + std::string(name) + "\", \"points\": " + std::to_string(points) +
           ", \"every\": \"" + std::string(every) + "\", \"assign\": \"" + std::string(assign) + "\", \"people\": " +
           std::string(people) + ", \"approval\": " + std::to_string(approval) + "}";
}

TEST_F(Household, ATaskIsSavedWithItsSettingsInOneWriteAndListed) {
    const std::string added = post_as(ann, "/saveTask", setting_body(0, "Bins", 3, "Thu,mon", "rotation", "[{\"uid\": 3}, {\"uid\": 2}]", 1));
    EXPECT_EQ(status_of(added), 200) << added;
    EXPECT_EQ(header_of(added, "Cache-Control"), "no-store");
    // The rhythm comes back in a normal form: "Thu,mon" turns into "mon,thu", lower case and in
    // week order. The people keep the order they were sent in, 3 before 2.
    EXPECT_EQ(body_of(added), "{\n    \"tid\": 3,\n    \"name\": \"Bins\",\n    \"points\": 3,\n    \"every\": \"mon,thu\",\n"
                              "    \"assign\": \"rotation\",\n    \"people\": [\n        {\n            \"uid\": 3\n        },\n"
                              "        {\n            \"uid\": 2\n        }\n    ],\n    \"approval\": 1,\n    \"retired\": 0\n}");
    // Monday is 1 and Thursday is 4. Tasks 1 and 2 have the rhythm "learn" and do not appear in
    // this file.
    EXPECT_EQ(published("schedule.json"), "{\"schedule\": [\n  {\"tid\": 3, \"weekdays\": [1, 4]}\n]}\n");

    // edited: its name, points and rhythm; anyone's now, so its people go
    const std::string edited = post_as(ann, "/saveTask", setting_body(3, "Bins out", 4, "2w", "anyone", "[{\"uid\": 3}]", 0));
    EXPECT_EQ(status_of(edited), 200) << edited;
    const std::string listed = get_as(bob, "/getTaskSettings");
    EXPECT_EQ(status_of(listed), 200);
    // Read by bob, as members may see the settings too. Tasks 1 and 2 were seeded without any
    // settings row and are listed with the defaults: learn, anyone, no people, no approval.
    EXPECT_EQ(body_of(listed),
              "{\n    \"settings\": [\n"
              "        {\n            \"tid\": 1,\n            \"name\": \"Dishes\",\n            \"points\": 5,\n"
              "            \"every\": \"learn\",\n            \"assign\": \"anyone\",\n            \"people\": null,\n"
              "            \"approval\": 0,\n            \"retired\": 0\n        },\n"
              "        {\n            \"tid\": 2,\n            \"name\": \"Movie night\",\n            \"points\": -10,\n"
              "            \"every\": \"learn\",\n            \"assign\": \"anyone\",\n            \"people\": null,\n"
              "            \"approval\": 0,\n            \"retired\": 0\n        },\n"
              "        {\n            \"tid\": 3,\n            \"name\": \"Bins out\",\n            \"points\": 4,\n"
              "            \"every\": \"2w\",\n            \"assign\": \"anyone\",\n            \"people\": null,\n"
              "            \"approval\": 0,\n            \"retired\": 0\n        }\n    ]\n}");
    // Both the old rotation of two and the uid 3 sent along with "anyone" must leave no row.
    EXPECT_EQ(rows("SELECT count(*) FROM task_people"), std::vector<std::string>{"0"});
    // "2w" is published as 2 x 7 = 14 days, and the weekdays of the earlier rhythm are gone.
    EXPECT_EQ(published("schedule.json"), "{\"schedule\": [\n  {\"tid\": 3, \"days\": 14}\n]}\n");
    // a past completion keeps its points; the listing of tasks has the new ones
    EXPECT_NE(body_of(get_as(bob, "/getTasks")).find("\"name\": \"Bins out\",\n            \"points\": 4"), std::string::npos);

    // The field what only labels a case in the failure output. An empty list and null both count
    // as nobody: the rotation with [] and the single person with null get the same empty-rotation
    // and 409, while two people for a one-person task is a 400 of its own kind.
    const struct {
        std::string what, body;
        int status;
        std::string error;
    } refused[] = {
        {"an empty name", setting_body(0, "", 1, "learn", "anyone", "null", 0), 400, "bad-name"},
        {"a name of blanks at its end", setting_body(0, "Bins ", 1, "learn", "anyone", "null", 0), 400, "bad-name"},
        {"a name of 201 characters", setting_body(0, std::string(201, 'x'), 1, "learn", "anyone", "null", 0), 400, "bad-name"},
        {"a rhythm of none of the forms", setting_body(0, "X", 1, "fortnightly", "anyone", "null", 0), 400, "bad-every"},
        {"a rhythm of 0 days", setting_body(0, "X", 1, "0", "anyone", "null", 0), 400, "bad-every"},
        {"an assignment of none of the kinds", setting_body(0, "X", 1, "learn", "everyone", "null", 0), 400, "bad-assign"},
        {"a rotation with nobody in it", setting_body(0, "X", 1, "learn", "rotation", "[]", 0), 409, "empty-rotation"},
        {"one person's task for nobody", setting_body(0, "X", 1, "learn", "person", "null", 0), 409, "empty-rotation"},
        {"one person's task for two", setting_body(0, "X", 1, "learn", "person", "[{\"uid\": 2}, {\"uid\": 3}]", 0), 400, "one-person"},
        {"someone twice in a rotation", setting_body(0, "X", 1, "learn", "rotation", "[{\"uid\": 2}, {\"uid\": 2}]", 0), 400, "twice"},
        {"a rotation with a uid of nobody", setting_body(0, "X", 1, "learn", "rotation", "[{\"uid\": 2}, {\"uid\": 9}]", 0), 409, "unknown-person"},
        {"an approval of 2", setting_body(0, "X", 1, "learn", "anyone", "null", 2), 400, "bad-approval"},
        {"a task that is not there", setting_body(9, "X", 1, "learn", "anyone", "null", 0), 404, "unknown-task"},
        {"a body that is no task", "{\"tid\": \"3\"}", 400, "bad-body"},
    };
    for (const auto& r : refused) {
        const std::string reply = post_as(ann, "/saveTask", r.body);
        EXPECT_EQ(status_of(reply), r.status) << r.what << "\n" << reply;
        // Only the error code is looked for here; the message is compared in full for one case
        // after the loop.
        EXPECT_NE(body_of(reply).find("\"error\": \"" + r.error + "\""), std::string::npos) << r.what << "\n" << reply;
    }
    // Joins three counts into one text. 3/1/1 means the two seeded tasks plus Bins, and one
    // settings row and one schedule row, both for Bins. A refusal that stored even part of its
    // task would raise one of the numbers.
    EXPECT_EQ(rows("SELECT count(*) || '/' || (SELECT count(*) FROM task_settings) || '/' || (SELECT count(*) FROM schedules) "
                   "FROM activities"),
              std::vector<std::string>{"3/1/1"})
        << "a refused change stores nothing";
    EXPECT_EQ(body_of(post_as(ann, "/saveTask", setting_body(0, "X", 1, "learn", "rotation", "[]", 0))),
              refusal("empty-rotation", "A task given to a person or a rotation needs someone in it."));
}

TEST_F(Household, ARetiredTaskLeavesEveryListAndKeepsItsHistory) {
    // bob's own, which he may take back after the task is retired (the two from before only an admin may)
    ASSERT_EQ(status_of(post_as(bob, "/completeTask", "{\"uid\": 2, \"tid\": 1, \"time\": \"t\", \"pointsGained\": 5}")), 200);
    const std::string retired = post_as(ann, "/retireTask", "{\"tid\": 1}");
    // Comparing the whole reply also shows that a 204 carries neither a body nor a Content-Length.
    EXPECT_EQ(mask_date(retired), "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\nDate: <date>\r\n\r\n");
    EXPECT_EQ(body_of(get_as(bob, "/getTasks")),
              "{\n    \"tasks\": [\n        {\n            \"tid\": 2,\n            \"name\": \"Movie night\",\n"
              "            \"points\": -10\n        }\n    ]\n}");
    // Unlike /getTasks, this listing keeps the retired task and marks it with retired set to 1.
    EXPECT_NE(body_of(get_as(bob, "/getTaskSettings")).find("\"name\": \"Dishes\",\n            \"points\": 5,\n"
                                                             "            \"every\": \"learn\",\n            \"assign\": \"anyone\",\n"
                                                             "            \"people\": null,\n            \"approval\": 0,\n"
                                                             "            \"retired\": 1"),
              std::string::npos);
    // The two seeded completions and the one bob posted at the start of this test.
    EXPECT_EQ(rows("SELECT count(*) FROM history WHERE taskid = 1"), std::vector<std::string>{"3"}) << "its history stays";
    // no completion of it any more, not even an admin's; what bob gained on it he can still take back
    EXPECT_EQ(body_of(post_as(bob, "/completeTask", "{\"uid\": 2, \"tid\": 1, \"time\": \"t\", \"pointsGained\": 5}")),
              refusal("retired-task", "This task is retired: it takes no more completions."));
    EXPECT_EQ(status_of(post_as(ann, "/completeTask", "{\"uid\": 2, \"tid\": 1, \"time\": \"t\", \"pointsGained\": 5}")), 403);
    // A negative amount takes points back. The -5 undoes the 5 that bob recorded himself above, so
    // his total goes from 13 back to 8, and it is let through although the task takes no new
    // completions.
    EXPECT_EQ(status_of(post_as(bob, "/completeTask", "{\"uid\": 2, \"tid\": 1, \"time\": \"t\", \"pointsGained\": -5}")), 200);
    EXPECT_EQ(status_of(post_as(ann, "/saveTask", setting_body(1, "Dishes", 5, "learn", "anyone", "null", 0))), 409)
        << "a retired task is edited no more";
    // Retiring twice is refused with a reason, while a tid that names no task, like the 7 below,
    // is a plain 404.
    EXPECT_EQ(body_of(post_as(ann, "/retireTask", "{\"tid\": 1}")), refusal("retired-task", "This task is retired."));
    EXPECT_EQ(status_of(post_as(ann, "/retireTask", "{\"tid\": 7}")), 404);
}

// What the service keeps while the file is unchanged (the listings' replies, the sessions it found)
// never outlives a change made from the page: each one is seen by the very next request, with the
// listing and the session read just before it, so that both were kept.
TEST_F(Household, AChangeFromThePageIsSeenByTheVeryNextRequest) {
    // Collects the listed names in order, each followed by a semicolon, so that one string
    // comparison checks both which tasks are there and how they are sorted.
    const auto task_names = [&] {
        const std::string listed = body_of(get_as(bob, "/getTasks"));
        static const std::regex name_field("\"name\": \"([^\"]*)\"");
        std::string names;
        // The iterator and its matches point into listed, so that string has to stay alive and
        // unchanged through the loop.
        for (std::sregex_iterator it(listed.begin(), listed.end(), name_field), end; it != end; ++it)
            names += (*it)[1].str() + ";";
        return names;
    };
    ASSERT_EQ(task_names(), "Dishes;Movie night;");
    // The same request again: the first one lets the service keep its reply, so the change that
    // follows is tested against a kept listing and not a fresh one.
    ASSERT_EQ(task_names(), "Dishes;Movie night;");
    ASSERT_EQ(status_of(post_as(ann, "/saveTask", setting_body(0, "Bins", 3, "learn", "anyone", "null", 0))), 200);
    EXPECT_EQ(task_names(), "Dishes;Movie night;Bins;");
    ASSERT_EQ(status_of(post_as(ann, "/retireTask", "{\"tid\": 1}")), 204);
    EXPECT_EQ(task_names(), "Movie night;Bins;");

    EXPECT_EQ(status_of(get_as(bob, "/getPeople")), 403);
    ASSERT_EQ(status_of(post_as(ann, "/setRole", R"({"uid": 2, "role": "admin"})")), 200);
    EXPECT_EQ(status_of(get_as(bob, "/getPeople")), 200) << "the new role counts at once";
    ASSERT_EQ(status_of(post_as(ann, "/setRole", R"({"uid": 2, "role": "member"})")), 200);
    // The way back matters as much: an admin role still remembered from the request before would
    // answer 200 here.
    EXPECT_EQ(status_of(get_as(bob, "/getPeople")), 403);

    const std::string cy = log_in("cy", "cy-pw");
    // Shows that the session works before the change, without which the 401 below would prove
    // nothing.
    ASSERT_EQ(status_of(get_as(cy, "/getTasks")), 200);
    ASSERT_EQ(status_of(post_as(ann, "/setPassword", R"({"uid": 3, "password": "new-cy-pw"})")), 200);
    EXPECT_EQ(status_of(get_as(cy, "/getTasks")), 401) << "cy's session ended with her password";

    ASSERT_EQ(status_of(get_as(bob, "/getHistory")), 200);
    // The removal goes through because no task belongs to bob alone; otherwise it would be
    // refused, as the removal test shows.
    ASSERT_EQ(status_of(post_as(ann, "/removePerson", R"({"uid": 2})")), 200);
    EXPECT_EQ(status_of(get_as(bob, "/getHistory")), 401) << "a removed person's session leads nowhere";
}

TEST_F(Household, PeopleAreAddedByTallyAdminsRulesWithAFirstPasswordShownOnce) {
    // An empty password asks the service to make one, and this reply is where the test gets it
    // from.
    const std::string made = post_as(ann, "/addPerson", R"({"name": "dee", "role": "member", "password": ""})");
    ASSERT_EQ(status_of(made), 200) << made;
    std::smatch first;
    // The match results point into this string, so it needs a name and must outlive first;
    // regex_match does not accept a temporary string together with match results.
    const std::string body = body_of(made);
    // The made password is four groups of four characters from 2-9 and a-z with hyphens between
    // them, and the outer capture group takes it whole. The match covers the entire body, so an
    // additional field would fail it. It is an ASSERT because first[1] is used further down.
    ASSERT_TRUE(std::regex_match(body, first, std::regex("\\{\n    \"uid\": 4,\n    \"name\": \"dee\",\n    \"role\": \"member\",\n"
                                                         "    \"password\": \"([2-9a-z]{4}(-[2-9a-z]{4}){3})\"\n\\}")))
        << body;
    // SQLite returns 1 for a LIKE that holds, so this checks the start of the stored text without
    // knowing the hash itself.
    EXPECT_EQ(rows("SELECT password LIKE '$argon2id$%' FROM users WHERE uid = 4"), std::vector<std::string>{"1"})
        << "only its hash is stored";
    // The check is inside log_in: a 200 shows that the password in the reply is the one whose hash
    // was stored.
    log_in("dee", first[1].str());
    const std::string typed = post_as(ann, "/addPerson", R"({"name": "Zoë", "role": "admin", "password": "zoe-pw"})");
    // A password that the admin typed is not sent back; the field stays in the reply but is empty.
    EXPECT_EQ(body_of(typed), "{\n    \"uid\": 5,\n    \"name\": \"Zoë\",\n    \"role\": \"admin\",\n    \"password\": \"\"\n}");
    log_in("Zoë", "zoe-pw");
    // A role is written for admins only, so bob, cy and dee have just a uid and a name.
    EXPECT_EQ(published("people.json"),
              "{\"people\": [\n  {\"uid\": 1, \"name\": \"ann\", \"role\": \"admin\"},\n  {\"uid\": 2, \"name\": \"bob\"},\n"
              "  {\"uid\": 3, \"name\": \"cy\"},\n  {\"uid\": 4, \"name\": \"dee\"},\n  {\"uid\": 5, \"name\": \"Zoë\", \"role\": \"admin\"}\n]}\n");

    const struct {
        std::string what, body;
        int status;
        std::string error;
    } refused[] = {
        {"a name a user has", R"({"name": "bob", "role": "member"})", 409, "name-taken"},
        {"a name that looks like one", R"({"name": "B\u043eb", "role": "member"})", 409, "looks-alike"},  // a Cyrillic о
        {"a name in another case", R"({"name": "ANN", "role": "member"})", 409, "looks-alike"},
        {"an empty name", R"({"name": "", "role": "member"})", 400, "bad-name"},
        {"a zero-width space", R"({"name": "e\u200bd", "role": "member"})", 400, "bad-name"},
        {"an empty role", R"({"name": "ed", "role": ""})", 400, "bad-role"},
        {"a password of 1025 bytes", "{\"name\": \"ed\", \"role\": \"member\", \"password\": \"" + std::string(1025, 'p') + "\"}", 400,
         "password-too-long"},
    };
    for (const auto& r : refused) {
        const std::string reply = post_as(ann, "/addPerson", r.body);
        EXPECT_EQ(status_of(reply), r.status) << r.what << "\n" << reply;
        EXPECT_NE(body_of(reply).find("\"error\": \"" + r.error + "\""), std::string::npos) << r.what << "\n" << reply;
    }
    EXPECT_EQ(body_of(post_as(ann, "/addPerson", R"({"name": "bob", "role": "member"})")),
              refusal("name-taken", "“bob” is taken: another user has this name."));
    // The three from SetUp, dee and Zoë; none of the refused names was stored.
    EXPECT_EQ(rows("SELECT count(*) FROM users"), std::vector<std::string>{"5"});

    // Only the start of the listing is compared. It ends in a line break with no comma after the
    // role, so the role must be the last field of a person and nothing about the password follows
    // it.
    EXPECT_TRUE(body_of(get_as(ann, "/getPeople")).starts_with(
        "{\n    \"people\": [\n        {\n            \"uid\": 1,\n            \"name\": \"ann\",\n            \"role\": \"admin\"\n"));
}

TEST_F(Household, TheLastAdminCanBeNeitherDemotedNorRemoved) {
    // One text serves for demoting and for removing, and for whichever admin is the last, so it is
    // compared with replies about both ann and bob.
    const std::string last = refusal("last-admin", "This is the last admin: make someone else an admin first.");
    const std::string demoted = post_as(ann, "/setRole", R"({"uid": 1, "role": "member"})");
    EXPECT_EQ(status_of(demoted), 409);
    EXPECT_EQ(body_of(demoted), last);
    const std::string removed = post_as(ann, "/removePerson", R"({"uid": 1})");
    EXPECT_EQ(status_of(removed), 409);
    EXPECT_EQ(body_of(removed), last);
    // Neither refusal may have changed the row on its way.
    EXPECT_EQ(rows("SELECT role FROM users WHERE uid = 1"), std::vector<std::string>{"admin"});

    // once bob is an admin too, ann may be a member, and bob then the last admin
    EXPECT_EQ(body_of(post_as(ann, "/setRole", R"({"uid": 2, "role": "admin"})")), "{\n    \"uid\": 2,\n    \"role\": \"admin\"\n}");
    EXPECT_EQ(status_of(post_as(ann, "/setRole", R"({"uid": 1, "role": "member"})")), 200);
    // The answer is 403 and not 401: ann's session goes on, only her role has changed.
    EXPECT_EQ(status_of(get_as(ann, "/getPeople")), 403) << "the role counts at once";
    // Bob's cookie is used from here on, because ann may no longer manage anything.
    EXPECT_EQ(body_of(post_as(bob, "/setRole", R"({"uid": 2, "role": "member"})")), last);
    EXPECT_EQ(status_of(post_as(bob, "/setRole", R"({"uid": 9, "role": "member"})")), 404);
    // The JSON escape turns the role into an a, a line break and a b. Since uid 3 exists, it is
    // the role that is refused.
    EXPECT_EQ(status_of(post_as(bob, "/setRole", "{\"uid\": 3, \"role\": \"a\\nb\"}")), 400);
}

TEST_F(Household, ANewPasswordEndsThePersonsSessionsButTheAdminsOwnWhereSetItself) {
    const std::string changed = post_as(ann, "/setPassword", R"({"uid": 2, "password": ""})");
    ASSERT_EQ(status_of(changed), 200) << changed;
    std::smatch made;
    const std::string body = body_of(changed);
    // A looser form of the pattern for a first password: four groups of 4 characters and 3 hyphens
    // make 19. The leading hyphen in the brackets stands for itself, the later ones mark ranges.
    ASSERT_TRUE(std::regex_match(body, made, std::regex("\\{\n    \"uid\": 2,\n    \"password\": \"([-2-9a-z]{19})\"\n\\}"))) << body;
    EXPECT_EQ(status_of(get_as(bob, "/getTasks")), 401) << "bob's session ended with his password";
    // A wrong password at login answers 404, whereas an ended session gets 401.
    EXPECT_EQ(status_of(post("/login", R"({"name": "bob", "password": "bob-pw"})", std::string(json_type))), 404);
    // The made password has to work at once in place of the old one.
    log_in("bob", made[1].str());

    // A second session for ann, so that the one making the change, which stays, can be told apart
    // from her others, which end.
    const std::string ann_elsewhere = log_in("ann", "ann-pw");
    EXPECT_EQ(body_of(post_as(ann, "/setPassword", R"({"uid": 1, "password": "new-ann-pw"})")),
              "{\n    \"uid\": 1,\n    \"password\": \"\"\n}");
    EXPECT_EQ(status_of(get_as(ann, "/getTasks")), 200) << "the session that set it stays";
    EXPECT_EQ(status_of(get_as(ann_elsewhere, "/getTasks")), 401);
    EXPECT_EQ(status_of(post_as(ann, "/setPassword", R"({"uid": 9, "password": "x"})")), 404);
}

TEST_F(Household, ARemovalKeepsTheHistoryUnderTheNameAndEndsTheSessions) {
    // Bins becomes task 3 and can lose bob, since cy is left in its rotation. Plants, the next
    // one, becomes task 4 and is his alone, which is what blocks the first attempt to remove him.
    ASSERT_EQ(status_of(post_as(ann, "/saveTask", setting_body(0, "Bins", 3, "learn", "rotation", "[{\"uid\": 2}, {\"uid\": 3}]", 0))), 200);
    ASSERT_EQ(status_of(post_as(ann, "/saveTask", setting_body(0, "Plants", 2, "learn", "person", "[{\"uid\": 2}]", 0))), 200);
    EXPECT_EQ(body_of(post_as(ann, "/removePerson", R"({"uid": 2})")),
              refusal("only-person", "A task belongs to this user alone: give it to someone else first."));
    // With cy in bob's place, no task depends on him alone any longer and the same request
    // succeeds.
    ASSERT_EQ(status_of(post_as(ann, "/saveTask", setting_body(4, "Plants", 2, "learn", "person", "[{\"uid\": 3}]", 0))), 200);

    const std::string removed = post_as(ann, "/removePerson", R"({"uid": 2})");
    EXPECT_EQ(body_of(removed), "{\n    \"uid\": 2,\n    \"name\": \"bob\",\n    \"role\": \"member\"\n}");
    EXPECT_EQ(status_of(get_as(bob, "/getTasks")), 401);
    // The two seeded completions keep bob's uid, although no user has it any more.
    EXPECT_EQ(rows("SELECT count(*) FROM history WHERE uid = 2"), std::vector<std::string>{"2"});
    // Each pair is tid/uid: 3/3 is Bins with only cy left, 4/3 is Plants as given to her above. A
    // pair ending in /2 would be a leftover of bob.
    EXPECT_EQ(rows("SELECT group_concat(tid || '/' || uid) FROM task_people"), std::vector<std::string>{"3/3,4/3"})
        << "the rotation goes on with cy";
    EXPECT_EQ(published("people.json"),
              "{\"people\": [\n  {\"uid\": 1, \"name\": \"ann\", \"role\": \"admin\"},\n  {\"uid\": 2, \"name\": \"bob\"},\n"
              "  {\"uid\": 3, \"name\": \"cy\"}\n]}\n")
        << "the history shows bob's completions under his name";
    // To the routes bob is now an unknown uid, even though people.json still carries his name.
    EXPECT_EQ(status_of(post_as(ann, "/removePerson", R"({"uid": 2})")), 404);
    // a new person never gets bob's uid, and may take his name
    EXPECT_EQ(body_of(post_as(ann, "/addPerson", R"({"name": "bob", "role": "member", "password": "pw"})")),
              "{\n    \"uid\": 4,\n    \"name\": \"bob\",\n    \"role\": \"member\",\n    \"password\": \"\"\n}");
}

TEST_F(Household, ACompletionThatNeedsApprovalWaitsUntilAnAdminDecides) {
    // The final 1 turns approval on. The new task gets tid 3, which the requests below rely on.
    ASSERT_EQ(status_of(post_as(ann, "/saveTask", setting_body(0, "Homework", 10, "learn", "anyone", "null", 1))), 200);
    // Cy has no request of her own here, so her listing shows whether a member sees those of
    // others.
    const std::string cy = log_in("cy", "cy-pw");
    const std::string waiting = post_as(bob, "/completeTask", R"({"uid": 2, "tid": 3, "time": "2024-05-01T17:00:00Z", "pointsGained": 10})");
    // 202 says that the completion was taken but does not count yet; the body is the same echo
    // that a completion counted at once gets.
    EXPECT_EQ(status_of(waiting), 202);
    EXPECT_EQ(body_of(waiting), "{\n    \"uid\": 2,\n    \"tid\": 3,\n    \"time\": \"2024-05-01T17:00:00Z\",\n    \"pointsGained\": 10\n}");
    EXPECT_EQ(rows("SELECT count(*) FROM history WHERE taskid = 3"), std::vector<std::string>{"0"}) << "it counts for nothing yet";
    // A second request, a day later, so that one can be approved and the other rejected. They get
    // the ids 1 and 2 in the order they were made.
    ASSERT_EQ(status_of(post_as(bob, "/completeTask", R"({"uid": 2, "tid": 3, "time": "2024-05-02T17:00:00Z", "pointsGained": 10})")), 202);

    const std::string listed =
        "{\n    \"approvals\": [\n        {\n            \"id\": 1,\n            \"uid\": 2,\n            \"tid\": 3,\n"
        "            \"time\": \"2024-05-01T17:00:00Z\",\n            \"pointsGained\": 10,\n            \"state\": \"waiting\",\n"
        "            \"note\": \"\"\n        },\n        {\n            \"id\": 2,\n            \"uid\": 2,\n            \"tid\": 3,\n"
        "            \"time\": \"2024-05-02T17:00:00Z\",\n            \"pointsGained\": 10,\n            \"state\": \"waiting\",\n"
        "            \"note\": \"\"\n        }\n    ]\n}";
    EXPECT_EQ(body_of(get_as(bob, "/getApprovals")), listed);
    EXPECT_EQ(body_of(get_as(ann, "/getApprovals")), listed);
    EXPECT_EQ(body_of(get_as(cy, "/getApprovals")), "{\n    \"approvals\": null\n}") << "another member's are not cy's to see";

    // approved: into the history with the time of the click
    const std::string approved = post_as(ann, "/approve", R"({"id": 1})");
    EXPECT_EQ(status_of(approved), 200);
    EXPECT_EQ(body_of(approved), "{\n    \"uid\": 2,\n    \"tid\": 3,\n    \"time\": \"2024-05-01T17:00:00Z\",\n    \"pointsGained\": 10\n}");
    EXPECT_EQ(rows("SELECT uid || '/' || time || '/' || pointsGained FROM history WHERE taskid = 3"),
              std::vector<std::string>{"2/2024-05-01T17:00:00Z/10"});
    // the admin who approved it recorded it: bob does not take it back alone
    EXPECT_EQ(rows("SELECT u.name FROM entry_authors AS a JOIN history AS h ON h.rowid = a.entry JOIN users AS u ON u.uid = a.uid "
                   "WHERE h.taskid = 3"),
              std::vector<std::string>{"ann"});
    // Who recorded the entry decides, not whose points they are. In the retirement test bob may
    // take back his own entry; this one is ann's, so the same kind of request is refused.
    EXPECT_NE(body_of(post_as(bob, "/completeTask", R"({"uid": 2, "tid": 3, "time": "t", "pointsGained": -10})")).find("recorded-by-another"),
              std::string::npos);
    // A request can be decided once: a second approval must not add the 10 points again.
    EXPECT_EQ(body_of(post_as(ann, "/approve", R"({"id": 1})")),
              refusal("not-waiting", "No completion with this id waits for approval."));
    // rejected, with a word for bob, who sees it
    const std::string rejected = post_as(ann, "/reject", R"({"id": 2, "note": "Only one a day"})");
    EXPECT_EQ(status_of(rejected), 200);
    EXPECT_NE(body_of(rejected).find("\"state\": \"rejected\",\n    \"note\": \"Only one a day\""), std::string::npos) << rejected;
    EXPECT_NE(body_of(get_as(bob, "/getApprovals")).find("\"id\": 2"), std::string::npos);
    EXPECT_EQ(status_of(post_as(ann, "/approve", R"({"id": 2})")), 404) << "a rejected one is approved no more";
    EXPECT_EQ(status_of(post_as(ann, "/reject", "{\"id\": 9}")), 404);
    EXPECT_EQ(status_of(post_as(ann, "/reject", "{\"id\": 2, \"note\": \"" + std::string(201, 'n') + "\"}")), 400);
    // Only the approved completion is there. The rejected one added no row, and bob's refused
    // attempt to take the points back left none either.
    EXPECT_EQ(rows("SELECT count(*) FROM history WHERE taskid = 3"), std::vector<std::string>{"1"});

    // an admin's completion of it needs nobody's approval
    EXPECT_EQ(status_of(post_as(ann, "/completeTask", R"({"uid": 3, "tid": 3, "time": "t", "pointsGained": 10})")), 200);
    // a reward that needs approval is checked against the balance when it is asked for and again
    // when approved: bob spends his 18 points on something else meanwhile
    ASSERT_EQ(status_of(post_as(ann, "/saveTask", setting_body(2, "Movie night", -10, "learn", "anyone", "null", 1))), 200);
    // Bob has the 8 seeded points and the 10 approved ones, 18 in all, so asking for -10 is within
    // his balance. It waits as id 3 and takes nothing off meanwhile.
    ASSERT_EQ(status_of(post_as(bob, "/completeTask", R"({"uid": 2, "tid": 2, "time": "t", "pointsGained": -10})")), 202);
    // Entered by an admin, so it counts at once and leaves 18 - 15 = 3 points. Approving the
    // waiting -10 would then give -7, which is why the next request is refused.
    ASSERT_EQ(status_of(post_as(ann, "/completeTask", R"({"uid": 2, "tid": 1, "time": "t", "pointsGained": -15})")), 200);
    EXPECT_EQ(body_of(post_as(ann, "/approve", R"({"id": 3})")), refusal("balance", "That would take the user's total below zero."));
}

// Every route that manages the household, refused to a member (403), and without a session (401),
// with nothing changed.
TEST_F(Household, EveryManageRouteRefusesAMember) {
    const std::string members_refusal = refusal("admins-only", "Only an admin may manage the household.");
    // An empty body marks a route that is read with GET. Nothing waits for approval in this test,
    // so id 1 names nothing, and removing ann would break the rule of the last admin. A member
    // still gets the plain 403 for these, which shows that the role is checked before anything
    // about the request itself is reported.
    const std::pair<std::string, std::string> routes[] = {
        {"/saveTask", setting_body(0, "Bob's own", 100, "1d", "anyone", "null", 0)},
        {"/retireTask", "{\"tid\": 1}"},
        {"/addPerson", R"({"name": "eve", "role": "admin", "password": "x"})"},
        {"/setRole", R"({"uid": 2, "role": "admin"})"},
        {"/setPassword", R"({"uid": 1, "password": "x"})"},
        {"/removePerson", R"({"uid": 1})"},
        {"/approve", R"({"id": 1})"},
        {"/reject", R"({"id": 1})"},
        {"/getPeople", ""},
    };
    for (const auto& [route, body] : routes) {
        const std::string reply = body.empty() ? get_as(bob, route) : post_as(bob, route, body);
        EXPECT_EQ(status_of(reply), 403) << route;
        EXPECT_EQ(body_of(reply), members_refusal) << route;
        // The same request without a Cookie header: a missing session is answered with 401, before
        // any question of role.
        const std::string anonymous = body.empty() ? get(route) : post(route, body, std::string(json_type));
        EXPECT_EQ(status_of(anonymous), 401) << route;
    }
    // Just as SetUp left them: no eve, bob still a member and ann still there as admin.
    EXPECT_EQ(rows("SELECT group_concat(uid || role) FROM users"), std::vector<std::string>{"1admin,2member,3member"});
    EXPECT_EQ(rows("SELECT count(*) FROM activities"), std::vector<std::string>{"2"});
    // The seeded tasks have no settings rows, so a single one here would come from bob's refused
    // /saveTask.
    EXPECT_EQ(rows("SELECT count(*) FROM task_settings"), std::vector<std::string>{"0"});
}

// With sessions off, the open service's routes and nothing of the household's.
TEST(HouseholdOff, HasNoneOfItsRoutes) {
    // Built without the Household fixture, whose SetUp turns sessions on and logs people in.
    workdir wd;
    service::options o;
    // With no value here the service runs without sessions.
    o.sessions = std::nullopt;
    service svc(wd.dir.path(), o);
    // All the requests are made before the first comparison, as the list is built first. The
    // expected answer is that of an unknown path: plain text of 18 characters, "404 page not
    // found", and not the JSON refusal that a missing task or user gets when the routes exist.
    for (std::string reply : {get("/getTaskSettings"), get("/getApprovals"), get("/getPeople"),
                              post("/saveTask", "{}", std::string(json_type)), post("/approve", "{}", std::string(json_type))})
        EXPECT_EQ(mask_date(reply), "HTTP/1.1 404 Not Found\r\nContent-Length: 18\r\nContent-Type: text/plain\r\n"
                                    "Date: <date>\r\n\r\n404 page not found");
}

}  // namespace
}  // namespace tally::testing
