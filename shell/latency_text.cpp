/*
 * Picks the unit from the duration's magnitude and prints integer quotients and remainders, so no
 * floating-point rounding enters the text. The sign is split off first, and append_fixed() writes
 * the last unit except for plain nanoseconds.
 */
#include "shell/latency_text.hpp"

#include <cstdint>

namespace tally::shell {
namespace {

// Appends `v` / 10^digits with the fraction's trailing zeros (and then the point) dropped.
void append_fixed(std::string& out, std::uint64_t v, int digits) {
    std::uint64_t scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    out += std::to_string(v / scale);
    std::uint64_t frac = v % scale;
    if (frac == 0) return;
    std::string f(static_cast<std::size_t>(digits), '0');
    // Filled from the right, so the fraction keeps its leading zeros: 2000123000 with 9 digits
    // leaves 123000, which becomes "000123000" and, once trimmed, "000123".
    for (int i = digits - 1; i >= 0; --i) {
        f[static_cast<std::size_t>(i)] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    // frac was not zero, so there is a digit to find.
    f.erase(f.find_last_not_of('0') + 1);
    out += '.';
    out += f;
}

}  // namespace

std::string latency_text(std::chrono::nanoseconds d) {
    const std::int64_t n = d.count();
    if (n == 0) return "0s";
    std::string out;
    // the magnitude as unsigned, so that the most negative duration does not overflow
    std::uint64_t u = static_cast<std::uint64_t>(n);
    if (n < 0) {
        out += '-';
        // Two's complement negation, well defined on unsigned values.
        u = ~u + 1;
    }
    constexpr std::uint64_t us = 1000, ms = 1000 * us, s = 1000 * ms;
    if (u < us) {
        out += std::to_string(u);
        out += "ns";
    } else if (u < ms) {
        append_fixed(out, u, 3);
        out += "\u00b5s";
    } else if (u < s) {
        append_fixed(out, u, 6);
        out += "ms";
    } else {
        const std::uint64_t secs = u / s;
        const std::uint64_t hours = secs / 3600, minutes = secs / 60 % 60;
        if (hours > 0) {
            out += std::to_string(hours);
            out += 'h';
        }
        // Zero minutes still show once there are hours: 3600 s gives "1h0m0s".
        if (hours > 0 || minutes > 0) {
            out += std::to_string(minutes);
            out += 'm';
        }
        append_fixed(out, u % (60 * s), 9);
        out += 's';
    }
    return out;
}

}  // namespace tally::shell
