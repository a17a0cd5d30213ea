#pragma once
// The shortest text of a double that reads back as the same double, as store conversions and the
// template language's printing both write reals.

#include <string>
#include <string_view>

namespace tally::base {

// The fewest significant decimal digits that read back as the same magnitude: the value is
// 0.<digits> × 10^point. Trailing zeros are dropped; zero is the digits "0" with point 0.
// Requires: `magnitude` is finite and not negative.
struct shortest_digits {
    std::string digits;
    int point = 0;
};
shortest_digits shortest_digits_of(double magnitude);

// The shortest digits, written plainly when the exponent of the first significant digit is from -4
// to 5 (0.0001, 123456.7, 3, -0), else as d.ddd, `exponent_letter`, a sign and at least two exponent
// digits (1e+06, 1.5e-05). The infinities are +Inf and -Inf, a NaN is NaN.
std::string real_text(double value, char exponent_letter = 'e');

// Writes `d` plainly ("0.00012", "1500") or with an exponent ("1.5e+03"), with `sign` in front.
std::string plain_text(const shortest_digits& d, std::string_view sign);
std::string exponent_text(const shortest_digits& d, std::string_view sign, char exponent_letter);

}  // namespace tally::base
