// Who recorded each entry, and who may take one back, on a real database file: a write made as a
// session records its user as the author of what it inserts (also when it renews the session on the
// way); and the rule of taking back, as the session's check runs it, on the table of cases that the
// page's tests run too (tests/shared/reversal_cases.json).

#include "accounts/entry_authors.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>

#include "accounts/session_store.hpp"
#include "tests/support/service.hpp"

namespace tally::accounts {
namespace {

using tally::testing::run_sql;

constexpr std::int64_t t0 = 1'800'000'000;

class EntryAuthors : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        run_sql(db_file, tally::testing::shipped_schema());
        run_sql(db_file, "INSERT INTO users VALUES (1, 'ann', 'pw', 'member'); INSERT INTO users VALUES (2, 'bob', 'pw', 'admin');");
        auto started = sessions.start(1, t0, std::nullopt);
        ASSERT_TRUE(started) << started.error().text;
        token = *started;
    }
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        auto rows = db.query(sql);
        EXPECT_TRUE(rows) << rows.error().text;
        while (rows && rows->next()) {
            std::string text;
            EXPECT_TRUE(rows->read_into(text));
            out.push_back(text);
        }
        return out;
    }

    tally::testing::temp_dir dir;
    std::filesystem::path db_file = dir.path() / "data.db";
    store::db_handle db{"sqlite3", db_file.string()};
    session_store sessions{db};
    std::string token;
};

TEST_F(EntryAuthors, AWriteAsASessionRecordsWhoInsertedTheEntry) {
    const session_rule authored("SELECT NULL", session_rule::authored::first_step);
    const session_rule plain("SELECT NULL");
    const credential me{credential::kind::session_cookie, token};
    const auto insert = [](std::string time) {
        return std::vector<store::write_step>{{"INSERT INTO history VALUES (1, 4, ?, 10)", {std::move(time)}},
                                              {"INSERT INTO activities VALUES (NULL, 'after', 1)", {}}};
    };
    run_sql(db_file, "INSERT INTO history VALUES (1, 4, 'by hand', 10)");
    ASSERT_TRUE(sessions.write_as(me, t0 + 60, authored, {}, insert("first")));
    ASSERT_TRUE(sessions.write_as(me, t0 + 70, plain, {}, insert("no author")));
    // a week on, the write renews the session and runs again: the author goes in once, for its entry
    const auto renewing = sessions.write_as(me, t0 + 8 * 86400, authored, {}, insert("renewing"));
    ASSERT_TRUE(renewing);
    EXPECT_TRUE(renewing->renewed_for);
    EXPECT_EQ(column("SELECT h.time || ':' || a.uid || ':' || a.recorded FROM entry_authors AS a "
                     "JOIN history AS h ON h.rowid = a.entry ORDER BY a.entry"),
              (std::vector<std::string>{"first:1:" + std::to_string(t0 + 60), "renewing:1:" + std::to_string(t0 + 8 * 86400)}));
}

TEST_F(EntryAuthors, WhoMayTakeAnEntryBackOnTheSharedCases) {
    std::ifstream in(TALLY_SOURCE_DIR "/tests/shared/reversal_cases.json");
    std::stringstream text;
    text << in.rdbuf();
    const boost::json::value table = boost::json::parse(text.str());
    // the rule of the entry whose rowid is ?3, as a completion's check runs it after the session's own
    const session_rule rule(take_back_refusal("?3"));
    const credential me{credential::kind::session_cookie, token};
    const boost::json::array& cases = table.at("undo").as_array();
    ASSERT_GE(cases.size(), 10u);
    for (const boost::json::value& c : cases) {
        const std::string what(c.at("what").as_string());
        const std::int64_t age = c.at("age").as_int64();
        std::string setup = "DELETE FROM history; DELETE FROM entry_authors;"
                            "UPDATE users SET role = '" + std::string(c.at("admin").as_bool() ? "admin" : "member") + "' WHERE uid = 1;"
                            "INSERT INTO history (rowid, uid, taskid, time, pointsGained) VALUES (7, " +
                            std::to_string(c.at("entry_uid").as_int64()) + ", 4, 't', 10);";
        if (!c.at("author").is_null())
            setup += "INSERT INTO entry_authors VALUES (7, " + std::to_string(c.at("author").as_int64()) + ", " +
                     std::to_string(t0 - age) + ");";
        run_sql(db_file, setup);
        const auto done = sessions.write_as(me, t0, rule, {std::int64_t{7}}, {{"DELETE FROM activities", {}}});
        ASSERT_TRUE(done) << what << ": " << done.error().text;
        const std::optional<std::string> want =
            c.at("want").is_null() ? std::nullopt : std::optional<std::string>(c.at("want").as_string());
        EXPECT_EQ(done->refusal, want) << what;
    }
    // an entry that is not there is nothing to take back, for a member
    run_sql(db_file, "UPDATE users SET role = 'member' WHERE uid = 1");
    const auto none = sessions.write_as(me, t0, rule, {std::int64_t{99}}, {{"DELETE FROM activities", {}}});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->refusal, "nothing-to-take-back");
}

}  // namespace
}  // namespace tally::accounts
