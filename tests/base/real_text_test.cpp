/*
 * Checks how a double becomes decimal text, at two levels. One test compares finished texts from
 * real_text; the other takes the digits and point position that shortest_digits_of gives and lays
 * them out through plain_text and exponent_text. The tests share no state.
 */
#include "base/real_text.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tally::base {
namespace {

// 999999 has exponent 5 and stays plain, while 1000000 has exponent 6 and turns into 1e+06; at the
// small end 0.0001 stays plain and 1.5e-05 does not.
TEST(RealText, ShortestDigitsPlainFromExponentMinusFourToFive) {
    const struct {
        double value;
        const char* want;
    } cases[] = {
        {3.0, "3"},
        {3.5, "3.5"},
        {0.0, "0"},
        {-0.0, "-0"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.000123, "0.000123"},
        {123456.7, "123456.7"},
        {999999.0, "999999"},
        {100000.0, "100000"},
        {-42.25, "-42.25"},
        {1000000.0, "1e+06"},
        {1234567.0, "1.234567e+06"},
        {1.5e-05, "1.5e-05"},
        {1e-07, "1e-07"},
        {1e21, "1e+21"},
        {1e100, "1e+100"},
        {-2.5e-300, "-2.5e-300"},
        {5e-324, "5e-324"},
        {DBL_MAX, "1.7976931348623157e+308"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
        {std::nan(""), "NaN"},
    };
    // Comparing texts lets NaN and the sign of -0 be checked, which comparing doubles could not
    // do.
    for (const auto& c : cases) EXPECT_EQ(real_text(c.value), c.want) << c.want;
    EXPECT_EQ(real_text(1e21, 'E'), "1E+21");
}

TEST(ShortestDigits, DigitsAndPointWithoutTrailingZeros) {
    const struct {
        double value;
        const char* digits;
        // The value is 0.DIGITS times ten to this power: 1500 is 0.15e4, so "15" and 4.
        int point;
    } cases[] = {
        {0.0, "0", 0}, {1.0, "1", 1}, {1500.0, "15", 4}, {0.00012, "12", -3}, {123.456, "123456", 3},
    };
    for (const auto& c : cases) {
        const shortest_digits d = shortest_digits_of(c.value);
        EXPECT_EQ(d.digits, c.digits) << c.value;
        EXPECT_EQ(d.point, c.point) << c.value;
    }
    EXPECT_EQ(plain_text(shortest_digits_of(1e21), ""), "1000000000000000000000");
    // The sign comes from the caller, not the value; the exponent is point minus one, here -3 - 1
    // = -4, padded to two digits.
    EXPECT_EQ(exponent_text(shortest_digits_of(0.00012), "-", 'e'), "-1.2e-04");
}

}  // namespace
}  // namespace tally::base
