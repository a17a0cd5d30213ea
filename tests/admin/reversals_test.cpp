// The page's pairing of reversals, as tally-admin applies it (the reminders' "last done", the CSV's
// roles), on the table that the page's tests and the service's completion check run too
// (tests/shared/reversal_cases.json): the same entries stand, are taken back, and take back.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>

#include "tools/admin/reversals.hpp"

namespace tally::admin {
namespace {

namespace json = boost::json;

char role_letter(entry_role r) { return r == entry_role::standing ? '-' : r == entry_role::reversed ? 'r' : 'R'; }

TEST(Reversals, EveryCaseOfTheSharedTable) {
    std::ifstream in(TALLY_SOURCE_DIR "/tests/shared/reversal_cases.json");
    std::stringstream text;
    text << in.rdbuf();
    const json::value table = json::parse(text.str());
    const json::array& cases = table.at("pairing").as_array();
    ASSERT_GE(cases.size(), 10u);
    for (const json::value& c : cases) {
        std::vector<completion_key> history;
        for (const json::value& e : c.at("history").as_array()) {
            const json::array& entry = e.as_array();
            history.push_back({entry.at(0).as_int64(), entry.at(1).as_int64(), entry.at(2).as_int64()});
        }
        std::string want, got;
        // the table names each partner too; the roles are what tally-admin keeps
        for (const json::value& w : c.at("want").as_array()) want += w.as_string().front();
        for (entry_role r : pair_reversals(history)) got += role_letter(r);
        EXPECT_EQ(got, want) << c.at("what").as_string();
    }
}

}  // namespace
}  // namespace tally::admin
