/*
 * Takes the shortest digits and the exponent from std::to_chars, then lays them out again, plainly
 * or with an exponent, depending on how large the exponent is.
 */
#include "store/real_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tally::store {

std::string real_text(double value) {
    // NaN and the infinities go first: their text has no exponent part, which the parsing below
    // relies on.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Inf" : "+Inf";

    // the shortest round-trip digits, in the form d.ddde±xx
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;  // 64 bytes hold every double's shortest form
    const std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));

    std::string out;
    std::size_t i = 0;
    // The sign comes from the text, not from a comparison with zero, so -0.0 keeps it and gives
    // -0.
    if (sci[i] == '-') {
        out += '-';
        ++i;
    }
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (std::size_t k = i; k < e_at; ++k)
        if (sci[k] != '.') digits += sci[k];
    const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());

    if (exponent >= -4 && exponent <= 5) {
        if (exponent < 0) {
            out += "0.";
            // 0.0015 has digits 15 and exponent -3, so two zeros go between the point and the
            // digits.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            // 1200 has digits 12 and exponent 3, so two zeros fill up four whole places; 123456.7
            // gets its point after six digits.
            if (digits.size() <= whole) {
                out += digits;
                out.append(whole - digits.size(), '0');
            } else {
                out.append(digits, 0, whole);
                out += '.';
                out.append(digits, whole, std::string::npos);
            }
        }
        return out;
    }

    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);
    // 1e6 ends in e+06, 1e100 in e+100.
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
}

}  // namespace tally::store
