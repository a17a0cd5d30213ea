/*
 * Turns arbitrary bytes into text fit for a log line. The decoder takes one character, or one
 * invalid byte, off the front of a view; the escaping loop asks it for each step, copies printable
 * characters as they came and writes the rest as backslash escapes. The two public text functions
 * share that loop and differ only in the double quotes. Nothing is kept between calls.
 */
#include "shell/quote.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace tally::shell {
namespace {

struct code_range {
    char32_t lo, hi;
};

// The binary search in is_printable() needs these ranges in ascending order and without overlaps.
constexpr code_range printable_ranges[] = {
#include "shell/unicode_printable.inc"
};

constexpr char hex_digits[] = "0123456789abcdef";

// Writes the lowest `digits` hex digits of v, highest first and zero-padded: 0x1b gives 1b with 2
// digits and 001b with 4. Higher digits would be lost, so callers pick a width that holds the
// value.
void append_hex(std::string& out, std::uint32_t v, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex_digits[(v >> shift) & 0xf];
}

bool is_continuation(unsigned char b) { return (b & 0xc0) == 0x80; }

}  // namespace

bool is_printable(char32_t c) {
    if (c < 0x80) return c >= 0x20 && c < 0x7f;
    // the first range whose upper end is not below c holds it, if any does
    auto it = std::lower_bound(std::begin(printable_ranges), std::end(printable_ranges), c,
                               [](const code_range& r, char32_t v) { return r.hi < v; });
    return it != std::end(printable_ranges) && it->lo <= c;
}

utf8_step decode_utf8(std::string_view s) {
    if (s.empty()) return {};
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1, true};
    // Taking a single byte on failure lets the caller resume at the next one: a truncated e2 82
    // makes two steps and is logged as \xe2\x82.
    const utf8_step invalid{0, 1, false};
    std::size_t length;
    char32_t code;
    // the allowed range of the second byte rules out overlong forms, surrogates and > U+10FFFF
    unsigned char lo = 0x80, hi = 0xbf;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        length = 2;
        code = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        length = 3;
        code = b0 & 0x0f;
        if (b0 == 0xe0) lo = 0xa0;
        if (b0 == 0xed) hi = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        length = 4;
        code = b0 & 0x07;
        if (b0 == 0xf0) lo = 0x90;
        if (b0 == 0xf4) hi = 0x8f;
    } else {
        return invalid;
    }
    // Must come before any read past s[0], as the lead byte may promise more than the view holds.
    if (s.size() < length) return invalid;
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 < lo || b1 > hi) return invalid;
    // Each continuation byte adds six bits: for c3 a9 the lead byte leaves 3, and 3 << 6 | 0x29 is
    // 0xe9, the code of é.
    code = (code << 6) | (b1 & 0x3f);
    for (std::size_t i = 2; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (!is_continuation(b)) return invalid;
        code = (code << 6) | (b & 0x3f);
    }
    return {code, length, true};
}

std::size_t character_count(std::string_view s) {
    std::size_t count = 0;
    while (!s.empty()) {
        s.remove_prefix(decode_utf8(s).length);
        ++count;
    }
    return count;
}

namespace {

// The one escaping rule of the log's texts; `in_quotes` also escapes the double quote that would
// end the quoted text.
void append_escaped(std::string& out, std::string_view text, bool in_quotes) {
    while (!text.empty()) {
        const utf8_step step = decode_utf8(text);
        const std::string_view bytes = text.substr(0, step.length);
        text.remove_prefix(step.length);
        if (!step.valid) {
            out += "\\x";
            append_hex(out, static_cast<unsigned char>(bytes[0]), 2);
            continue;
        }
        const char32_t c = step.code;
        // Tested before the printable case, which would copy both characters bare. Escaping the
        // backslash keeps a literal \n in the text distinct from an escaped line feed.
        if ((c == '"' && in_quotes) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            continue;
        }
        if (is_printable(c)) {
            out += bytes;
            continue;
        }
        switch (c) {
            case '\a': out += "\\a"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\v': out += "\\v"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            append_hex(out, c, 2);
        } else if (c < 0x10000) {
            out += "\\u";
            append_hex(out, c, 4);
        } else {
            out += "\\U";
            append_hex(out, c, 8);
        }
    }
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    append_escaped(out, text, true);
    out += '"';
    return out;
}

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, false);
    return out;
}

}  // namespace tally::shell
