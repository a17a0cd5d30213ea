// The due rule and whose turn it is, from the table that the page's tests run too
// (tests/shared/due_cases.json): each case in its own zone, so that the reminders and the page
// cannot disagree. Then the time texts, read as the page reads them.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "tools/admin/due.hpp"

namespace tally::admin {
namespace {

namespace json = boost::json;

// Checks task_due, whose_turn and time_value against expected results. The first two tests load a
// JSON table and run each case through in_zone, which switches the process-wide TZ around one call
// of the test body, so cases run one after another and local times are read in the case's zone.
// Time texts become instants through time_value before the rules see them. The last test skips the
// table and lists its texts inline, all read in one fixed zone.
json::value shared_cases() {
    std::ifstream in(TALLY_SOURCE_DIR "/tests/shared/due_cases.json");
    std::stringstream text;
    // A file that cannot be opened leaves the text empty, and json::parse throws on that, so the
    // test fails instead of passing with no cases.
    text << in.rdbuf();
    return json::parse(text.str());
}

// Runs `body` with TZ set to `zone`; the zone before is put back.
template <class Body>
void in_zone(const std::string& zone, Body body) {
    const char* before = std::getenv("TZ");
    // Copied because getenv's pointer may no longer hold the old value once setenv has run.
    const std::string saved = before ? before : "";
    setenv("TZ", zone.c_str(), 1);
    // The C library takes up a changed TZ for its local time conversions here, and again after the
    // old value is back.
    tzset();
    body();
    // A TZ that was unset is removed again, not set to empty, since an empty TZ means UTC and not
    // the system's zone.
    if (before) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// For texts that must be readable, such as a case's `now`: the optional is dereferenced unchecked.
instant at(const json::value& text) { return *time_value(std::string(text.as_string())); }

TEST(DueRule, EveryCaseOfTheSharedTable) {
    const json::value table = shared_cases();
    const json::array& cases = table.at("due").as_array();
    ASSERT_GE(cases.size(), 10u);
    for (const json::value& c : cases) {
        const std::string what = std::string(c.at("what").as_string()) + " (" + std::string(c.at("zone").as_string()) + ")";
        in_zone(std::string(c.at("zone").as_string()), [&] {
            schedule set;
            if (const json::value* s = c.as_object().if_contains("schedule")) {
                if (s->is_null()) set.how = schedule::kind::never;
                else if (s->is_array()) {
                    set.how = schedule::kind::weekdays;
                    for (const json::value& day : s->as_array()) set.weekdays |= 1U << (day.as_int64() - 1);
                } else set = {schedule::kind::every, static_cast<int>(s->as_int64()), 0};
            }
            std::vector<std::optional<instant>> instants;
            for (const json::value& t : c.at("times").as_array()) instants.push_back(time_value(std::string(t.as_string())));
            const due_state got = task_due(c.at("points").as_int64(), set, instants, at(c.at("now")));
            const json::value& want = c.at("want");
            EXPECT_EQ(got.state, want.at("state").as_string()) << what;
            EXPECT_EQ(got.late, want.at("late").as_int64()) << what;
            EXPECT_EQ(got.source, want.at("source").as_string()) << what;
            if (want.at("rhythm").is_null()) EXPECT_FALSE(got.rhythm) << what;
            else EXPECT_EQ(got.rhythm, std::optional<int>(static_cast<int>(want.at("rhythm").as_int64()))) << what;
            if (want.at("due").is_null()) EXPECT_FALSE(got.due) << what;
            else EXPECT_EQ(got.due, std::optional<std::string>(std::string(want.at("due").as_string()))) << what;
            std::vector<int> weekdays;
            if (!want.at("weekdays").is_null())
                for (const json::value& day : want.at("weekdays").as_array()) weekdays.push_back(static_cast<int>(day.as_int64()));
            EXPECT_EQ(got.weekdays, weekdays) << what;
        });
    }
}

TEST(DueRule, WhoseTurnForEveryCaseOfTheSharedTable) {
    const json::value table = shared_cases();
    const json::array& cases = table.at("turn").as_array();
    ASSERT_GE(cases.size(), 5u);
    for (const json::value& c : cases) {
        const std::string what = std::string(c.at("what").as_string()) + " (" + std::string(c.at("zone").as_string()) + ")";
        in_zone(std::string(c.at("zone").as_string()), [&] {
            std::vector<done_by> entries;
            for (const json::value& e : c.at("entries").as_array())
                entries.push_back({e.at("uid").as_int64(), time_value(std::string(e.at("time").as_string()))});
            // Entries are passed in table order, with nullopt for an unreadable time; a null
            // `want` means that it is nobody's turn.
            const auto got = whose_turn(entries, at(c.at("now")));
            if (c.at("want").is_null()) EXPECT_FALSE(got) << what;
            else EXPECT_EQ(got, std::optional<std::int64_t>(c.at("want").as_int64())) << what;
        });
    }
}

TEST(DueRule, WhoseTaskForEveryCaseOfTheSharedTable) {
    const json::value table = shared_cases();
    const json::array& cases = table.at("assigned").as_array();
    ASSERT_GE(cases.size(), 8u);
    for (const json::value& c : cases) {
        const std::string what(c.at("what").as_string());
        in_zone(std::string(c.at("zone").as_string()), [&] {
            assignment to;
            const std::string how(c.at("assign").as_string());
            to.how = how == "person" ? assignment::kind::person : how == "rotation" ? assignment::kind::rotation : assignment::kind::anyone;
            for (const json::value& uid : c.at("people").as_array()) to.people.push_back(uid.as_int64());
            std::vector<done_by> entries;
            for (const json::value& e : c.at("entries").as_array())
                entries.push_back({e.at("uid").as_int64(), time_value(std::string(e.at("time").as_string()))});
            const auto got = whose_task(to, entries, at(c.at("now")));
            if (c.at("want").is_null()) EXPECT_FALSE(got) << what;
            else EXPECT_EQ(got, std::optional<std::int64_t>(c.at("want").as_int64())) << what;
        });
    }
}

TEST(DueRule, TimeTextsReadAsThePageReadsThem) {
    in_zone("America/New_York", [] {
        // Instants are milliseconds since 1970 in UTC. 19:00 at +02:00 is 17:00 UTC,
        // 1714582800000, and the ",5" adds 500. Texts paired with nullopt must be refused, not
        // rolled over: February 30 does not become March 1.
        const std::pair<const char*, std::optional<instant>> cases[] = {
            {"2024-05-01T19:00:00.000Z", 1714590000000},
            {"2024-05-01t19:00:00,5+02:00", 1714582800500},
            {"2024-05-01 19:00:00+0200", 1714582800000},
            {"2024-05-01T19:00+02", 1714582800000},
            {"2024-05-01T15:00", 1714590000000},  // local: New York is 4 hours behind in May
            {"2024-05-01", 1714536000000},        // local midnight
            {"Wed, 01 May 2024 19:00:00 GMT", 1714590000000},
            {"1 may 2024 21:00 +0200", 1714590000000},
            {"  2024-05-01T19:00:00Z  ", 1714590000000},
            {"2016-12-31T23:59:60Z", 1483228799999},  // a leap second: the last millisecond of its minute
            {"2024-02-30", std::nullopt},
            {"2024-05-01T24:00:00Z", std::nullopt},
            {"2024-05-01T19:00:00+24:00", std::nullopt},
            {"yesterday", std::nullopt},
            {"1", std::nullopt},
            {"May 3", std::nullopt},
            {"", std::nullopt},
        };
        for (const auto& [text, want] : cases) EXPECT_EQ(time_value(text), want) << text;
    });
}

}  // namespace
}  // namespace tally::admin
