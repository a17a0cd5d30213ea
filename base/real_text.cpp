/*
 * Formats a double in two stages: shortest_digits_of lets std::to_chars find the digits and
 * restates them with a decimal point position, then plain_text or exponent_text lays them out.
 * real_text chooses the layout, and first deals with NaN, the infinities and the sign, which the
 * first stage does not take.
 */
#include "base/real_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tally::base {

shortest_digits shortest_digits_of(double magnitude) {
    // the shortest round-trip form as d.ddde±xx; 64 bytes hold every double's
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    (void)ec;
    const std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e_at = sci.find('e');
    shortest_digits d;
    for (std::size_t k = 0; k < e_at; ++k)
        if (sci[k] != '.') d.digits.push_back(sci[k]);
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    // The point moves from behind the first digit to in front of it, hence + 1: 1500 is "1.5e+03",
    // so digits "15" and point 4.
    d.point = d.digits == "0" ? 0 : std::atoi(std::string(sci.substr(e_at + 1)).c_str()) + 1;
    return d;
}

std::string plain_text(const shortest_digits& d, std::string_view sign) {
    std::string out(sign);
    const std::string& ds = d.digits;
    // 0.00012 has digits "12" and point -3, so three zeros go between the decimal point and the
    // digits.
    if (d.point <= 0) {
        out += '0';
        if (ds != "0") {
            out += '.';
            out.append(static_cast<std::size_t>(-d.point), '0');
            out += ds;
        }
    } else if (static_cast<std::size_t>(d.point) >= ds.size()) {
        out += ds;
        // "15" with point 4 needs two zeros to become 1500.
        out.append(static_cast<std::size_t>(d.point) - ds.size(), '0');
    } else {
        out.append(ds, 0, static_cast<std::size_t>(d.point));
        out += '.';
        out.append(ds, static_cast<std::size_t>(d.point));
    }
    return out;
}

std::string exponent_text(const shortest_digits& d, std::string_view sign, char exponent_letter) {
    std::string out(sign);
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out.append(d.digits, 1);
    }
    // Zero is stored with point 0, which would otherwise give the exponent -1.
    const int exponent = d.digits == "0" ? 0 : d.point - 1;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%c%c%02d", exponent_letter, exponent < 0 ? '-' : '+', std::abs(exponent));
    out += buffer;
    return out;
}

std::string real_text(double value, char exponent_letter) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Inf" : "+Inf";
    // signbit also sees the sign of -0, which a comparison with zero would miss.
    const std::string_view sign = std::signbit(value) ? "-" : "";
    const shortest_digits d = shortest_digits_of(std::fabs(value));
    const int exponent = d.digits == "0" ? 0 : d.point - 1;
    if (exponent < -4 || exponent > 5) return exponent_text(d, sign, exponent_letter);
    return plain_text(d, sign);
}

}  // namespace tally::base
