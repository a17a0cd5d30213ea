#pragma once
// The text form of a real: the fewest significant digits that read back as the same double.
// Values whose first significant digit has a decimal exponent from -4 to 5 are written plainly
// (0.0001, 123456.7, 3, -0); others with an exponent of at least two digits (1e+06, 1.5e-05).
// The infinities are +Inf and -Inf, a NaN is NaN.

#include <string>

namespace tally::store {

std::string real_text(double value);

}  // namespace tally::store
