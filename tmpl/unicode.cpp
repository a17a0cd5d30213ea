#include "tmpl/unicode.hpp"

#include <clocale>
#include <cstdio>
#include <cwctype>
#include <locale.h>

namespace tally::tmpl::detail {

decoded decode_rune(std::string_view s) {
    if (s.empty()) return {replacement_char, 0};
    auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1};
    auto cont = [&](std::size_t i) {
        return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
    };
    auto at = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F); };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (!cont(1)) return {replacement_char, 1};
        return {(char32_t(b0 & 0x1F) << 6) | at(1), 2};
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return {replacement_char, 1};
        auto b1 = static_cast<unsigned char>(s[1]);
        if (b0 == 0xE0 && b1 < 0xA0) return {replacement_char, 1};
        if (b0 == 0xED && b1 > 0x9F) return {replacement_char, 1};  // surrogates
        return {(char32_t(b0 & 0x0F) << 12) | (at(1) << 6) | at(2), 3};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return {replacement_char, 1};
        auto b1 = static_cast<unsigned char>(s[1]);
        if (b0 == 0xF0 && b1 < 0x90) return {replacement_char, 1};
        if (b0 == 0xF4 && b1 > 0x8F) return {replacement_char, 1};
        return {(char32_t(b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3), 4};
    }
    return {replacement_char, 1};
}

decoded decode_last_rune(std::string_view s) {
    if (s.empty()) return {replacement_char, 0};
    std::size_t start = s.size() - 1;
    std::size_t lim = s.size() >= 4 ? s.size() - 4 : 0;
    while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    decoded d = decode_rune(s.substr(start));
    if (start + d.width != s.size()) return {replacement_char, 1};
    return d;
}

bool valid_rune(char32_t r) { return r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF); }

void append_rune(std::string& out, char32_t r) {
    if (!valid_rune(r)) r = replacement_char;
    if (r < 0x80) {
        out.push_back(static_cast<char>(r));
    } else if (r < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (r >> 6)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else if (r < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (r >> 12)));
        out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (r >> 18)));
        out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    }
}

bool valid_utf8(std::string_view s) {
    while (!s.empty()) {
        decoded d = decode_rune(s);
        if (d.rune == replacement_char && d.width == 1) return false;
        s.remove_prefix(d.width);
    }
    return true;
}

namespace {
// The C library's UTF-8 locale carries full Unicode classification tables; an explicit locale
// object keeps the answers independent of whatever the process set with setlocale.
locale_t utf8_locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}
}  // namespace

bool is_unicode_space(char32_t r) {
    switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return r >= 0x2000 && r <= 0x200A;
    }
}

bool is_letter(char32_t r) {
    if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
    if (r == 0xAA || r == 0xB5 || r == 0xBA) return true;
    if (r < 0xC0 || r == 0xD7 || r == 0xF7) return false;
    locale_t l = utf8_locale();
    if (l == static_cast<locale_t>(0)) return true;  // no tables: take any other non-ASCII rune as a letter
    return iswalpha_l(static_cast<wint_t>(r), l) != 0 && !is_digit(r);
}

bool is_digit(char32_t r) {
    if (r < 0x80) return r >= '0' && r <= '9';
    // Decimal digit blocks of the common scripts: each block is ten consecutive code points.
    static constexpr char32_t zeros[] = {0x660, 0x6F0, 0x7C0, 0x966, 0x9E6, 0xA66, 0xAE6, 0xB66, 0xBE6,
                                         0xC66, 0xCE6, 0xD66, 0xDE6, 0xE50, 0xED0, 0xF20, 0x1040, 0x1090,
                                         0x17E0, 0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50, 0x1BB0,
                                         0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900, 0xA9D0, 0xAA50, 0xABF0,
                                         0xFF10};
    for (char32_t z : zeros)
        if (r >= z && r < z + 10) return true;
    return false;
}

bool is_print(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    if (r < 0xA1) return false;   // C1 controls and the no-break space
    if (r == 0xAD) return false;  // soft hyphen: a format character
    if (is_unicode_space(r)) return false;
    if (!valid_rune(r) || r == 0xFFFE || r == 0xFFFF) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
    if (r >= 0x200B && r <= 0x200F) return false;  // zero-width and direction marks
    if (r >= 0x202A && r <= 0x202E) return false;
    if (r >= 0x2060 && r <= 0x206F) return false;
    if (r == 0xFEFF) return false;
    locale_t l = utf8_locale();
    if (l == static_cast<locale_t>(0)) return true;
    return iswprint_l(static_cast<wint_t>(r), l) != 0;
}

std::string describe_rune(char32_t r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
    std::string s = buf;
    if (is_print(r)) {
        s += " '";
        append_rune(s, r);
        s += "'";
    }
    return s;
}

}  // namespace tally::tmpl::detail
