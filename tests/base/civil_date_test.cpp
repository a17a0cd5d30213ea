// Calendar days: known dates on both sides of 1970 and of the leap rules, and every day of four
// centuries there and back, so that the store's date texts and tally-admin's due days agree.
#include <gtest/gtest.h>

#include "base/civil_date.hpp"

namespace tally::base {
namespace {

TEST(CivilDate, KnownDatesCountFrom1970) {
    const struct {
        civil_date date;
        std::int64_t days;
    } cases[] = {
        {{1970, 1, 1}, 0},       {{1969, 12, 31}, -1},      {{2000, 2, 29}, 11016},  {{2000, 3, 1}, 11017},
        {{1900, 3, 1}, -25508},  {{2026, 12, 21}, 20808},   {{1, 1, 1}, -719162},    {{0, 3, 1}, -719468},
        {{-1, 12, 31}, -719529}, {{10000, 1, 1}, 2932897},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(days_from_civil(c.date.year, c.date.month, c.date.day), c.days) << c.date.year << "-" << c.date.month;
        EXPECT_EQ(civil_from_days(c.days), c.date) << c.days;
    }
}

TEST(CivilDate, EveryDayOfFourCenturiesGoesThereAndBack) {
    std::int64_t expected = days_from_civil(1899, 1, 1);
    for (std::int64_t year = 1899; year < 2299; ++year)
        for (unsigned month = 1; month <= 12; ++month)
            for (unsigned day = 1; day <= days_in_month(year, month); ++day, ++expected) {
                ASSERT_EQ(days_from_civil(year, month, day), expected) << year << "-" << month << "-" << day;
                ASSERT_EQ(civil_from_days(expected), (civil_date{year, month, day})) << expected;
            }
}

TEST(CivilDate, LeapYearsAndFloorDivision) {
    EXPECT_TRUE(leap_year(2000));
    EXPECT_TRUE(leap_year(2024));
    EXPECT_FALSE(leap_year(1900));
    EXPECT_FALSE(leap_year(2026));
    EXPECT_TRUE(leap_year(-4));
    EXPECT_EQ(days_in_month(2024, 2), 29u);
    EXPECT_EQ(days_in_month(2100, 2), 28u);
    EXPECT_EQ(floor_div(7, 2), 3);
    EXPECT_EQ(floor_div(-7, 2), -4);
    EXPECT_EQ(floor_div(-8, 2), -4);
    EXPECT_EQ(floor_div(7, -2), -4);
}

}  // namespace
}  // namespace tally::base
