/*
 * Trims by decoding one character at a time at an end of the text and dropping its bytes while it
 * is white space. The results are views into the caller's text and must not outlive it.
 */
#include "base/white_space.hpp"

#include "base/utf8.hpp"

namespace tally::base {

bool is_unicode_space(char32_t c) {
    switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

bool is_space_char(const utf8_char& c) { return c.valid && is_unicode_space(c.code); }

}  // namespace

std::string_view trim_leading_unicode_space(std::string_view s) {
    for (utf8_char c; !s.empty() && is_space_char(c = decode_utf8(s));) s.remove_prefix(c.length);
    return s;
}

std::string_view trim_trailing_unicode_space(std::string_view s) {
    // Decoding whole characters matters here: "à" is C3 A0, and its last byte must not pass for
    // U+00A0.
    for (utf8_char c; !s.empty() && is_space_char(c = decode_last_utf8(s));) s.remove_suffix(c.length);
    return s;
}

std::string_view trim_unicode_space(std::string_view s) {
    return trim_trailing_unicode_space(trim_leading_unicode_space(s));
}

}  // namespace tally::base
