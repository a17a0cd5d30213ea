#pragma once
// Hexadecimal digits: their values when reading, their characters when writing.

#include <cstdint>
#include <string>

namespace tally::base {

inline constexpr char lower_hex_digits[] = "0123456789abcdef";
inline constexpr char upper_hex_digits[] = "0123456789ABCDEF";

// The value of a hexadecimal digit of either case, or -1 when `c` is none.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr bool is_hex_digit(char c) { return hex_value(c) >= 0; }

// Appends the low `digits` hexadecimal digits of `value`, leading zeros included.
inline void append_hex(std::string& out, std::uint64_t value, int digits, bool upper = false) {
    const char* set = upper ? upper_hex_digits : lower_hex_digits;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += set[(value >> shift) & 0xf];
}

}  // namespace tally::base
