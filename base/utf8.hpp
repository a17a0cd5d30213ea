#pragma once
// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing above U+10FFFF. Everywhere
// in the service an ill-formed byte counts as one character on its own (and stands for U+FFFD where
// a character is needed), so decoding never skips good bytes after a bad one.

#include <cstddef>
#include <string>
#include <string_view>

namespace tally::base {

inline constexpr char32_t replacement_character = 0xFFFD;
inline constexpr std::string_view replacement_utf8 = "\xef\xbf\xbd";

// The length (1 to 4) of the well-formed sequence that starts at p, or 0 when the byte at p starts
// none that ends before `end`. Inline: the JSON reader and writer call it for every byte outside ASCII.
// Requires: p < end.
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
    const unsigned c = p[0];
    if (c < 0x80) return 1;
    const std::size_t avail = static_cast<std::size_t>(end - p);
    if (c < 0xc2) return 0;  // a continuation byte, or the lead of an overlong two-byte form
    if (c < 0xe0) return avail >= 2 && (p[1] & 0xc0) == 0x80 ? 2 : 0;
    if (c < 0xf0) {
        if (avail < 3) return 0;
        const unsigned lo = c == 0xe0 ? 0xa0 : 0x80;  // E0 80..9F would be overlong
        const unsigned hi = c == 0xed ? 0x9f : 0xbf;  // ED A0..BF would be a surrogate
        return p[1] >= lo && p[1] <= hi && (p[2] & 0xc0) == 0x80 ? 3 : 0;
    }
    if (c < 0xf5) {
        if (avail < 4) return 0;
        const unsigned lo = c == 0xf0 ? 0x90 : 0x80;  // F0 80..8F would be overlong
        const unsigned hi = c == 0xf4 ? 0x8f : 0xbf;  // F4 90.. would pass U+10FFFF
        return p[1] >= lo && p[1] <= hi && (p[2] & 0xc0) == 0x80 && (p[3] & 0xc0) == 0x80 ? 4 : 0;
    }
    return 0;
}

// The length of the well-formed sequence at `text[at]` that is no control character (C0, DEL, C1),
// or 0 for a byte that starts none: what a stored name or role may be made of.
// Requires: at < text.size().
inline std::size_t non_control_sequence_length(std::string_view text, std::size_t at) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
    const std::size_t n = utf8_sequence_length(p, p + (text.size() - at));
    if (n == 1 && (p[0] < 0x20 || p[0] == 0x7f)) return 0;
    if (n == 2 && p[0] == 0xc2 && p[1] < 0xa0) return 0;  // U+0080 to U+009F
    return n;
}

struct utf8_char {
    char32_t code = replacement_character;  // U+FFFD when not valid
    std::size_t length = 0;                 // bytes taken, 1 to 4; 0 only for an empty text
    bool valid = false;
};

// The character at the start of `s`; an ill-formed or cut-short sequence takes one byte.
utf8_char decode_utf8(std::string_view s);

// The character that ends `s`: the last byte alone when the bytes before it do not end in a
// well-formed sequence that takes it in.
utf8_char decode_last_utf8(std::string_view s);

// Whether `code` is a Unicode scalar value: at most U+10FFFF and no surrogate.
constexpr bool is_scalar_value(char32_t code) { return code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF); }

// Appends the UTF-8 form of `code`; anything but a scalar value goes out as U+FFFD.
void append_utf8(std::string& out, char32_t code);

// The number of characters in `s`, each ill-formed byte counting as one: the width a column gives it.
std::size_t utf8_length(std::string_view s);

// The first `count` characters of `s` (all of it when it holds fewer), counted as utf8_length counts.
std::string_view utf8_prefix(std::string_view s, std::size_t count);

}  // namespace tally::base
