/*
 * Builds the quoted text in one pass over the bytes: ASCII goes through a switch, anything else
 * through the UTF-8 decoder, whose length decides how far the pass moves on. Whatever bytes come
 * in, what goes out is well-formed UTF-8 without raw control characters.
 */
#include "store/quote.hpp"

#include <cstdint>

namespace tally::store {
namespace {

const char hex_digits[] = "0123456789abcdef";

void append_hex_byte(std::string& out, unsigned char byte) {
    out += "\\x";
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0xf];
}

// Length of the well-formed UTF-8 sequence at text[i] and its code point, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::uint32_t& code_point) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t minimum;
    // 0xc0 and 0xc1 could only begin overlong forms of ASCII, and 0x80 to 0xbf only continue a
    // sequence, so none of them is a lead byte.
    if (lead >= 0xc2 && lead <= 0xdf) { length = 2; code_point = lead & 0x1f; minimum = 0x80; }
    else if (lead >= 0xe0 && lead <= 0xef) { length = 3; code_point = lead & 0x0f; minimum = 0x800; }
    else if (lead >= 0xf0 && lead <= 0xf4) { length = 4; code_point = lead & 0x07; minimum = 0x10000; }
    else return 0;
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80) return 0;
        // Each further byte adds six bits: e2 80 a8 starts at 0x2, becomes 0x80, then 0x2028.
        code_point = (code_point << 6) | (next & 0x3f);
    }
    // Refuses overlong forms (e0 80 80 gives 0, below 0x800) and values past the end of Unicode
    // (f4 90 80 80 gives 0x110000).
    if (code_point < minimum || code_point > 0x10ffff) return 0;
    if (code_point >= 0xd800 && code_point <= 0xdfff) return 0;  // surrogates are not characters
    return length;
}

bool invisible(std::uint32_t code_point) {
    return (code_point >= 0x80 && code_point <= 0x9f) || code_point == 0x2028 || code_point == 0x2029 ||
           code_point == 0xfeff;
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
                    if (byte < 0x20 || byte == 0x7f) append_hex_byte(out, byte);
                    else out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        std::uint32_t code_point = 0;
        const std::size_t length = utf8_sequence(text, i, code_point);
        if (length == 0) {
            // Only this byte is escaped and the next is looked at afresh, so e2 followed by (
            // gives \xe2(.
            append_hex_byte(out, byte);
            ++i;
        } else if (invisible(code_point)) {
            out += "\\u";
            // Four digits are enough, since invisible() accepts nothing above 0xffff.
            for (int shift = 12; shift >= 0; shift -= 4) out += hex_digits[(code_point >> shift) & 0xf];
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    out += '"';
    return out;
}

}  // namespace tally::store
