#include "tmpl/unicode.hpp"

#include <clocale>
#include <cstdio>
#include <cwctype>
#include <locale.h>

#include "base/printable.hpp"
#include "base/utf8.hpp"

namespace tally::tmpl::detail {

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

std::string describe_rune(char32_t r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
    std::string s = buf;
    if (base::is_printable(r)) {
        s += " '";
        base::append_utf8(s, r);
        s += "'";
    }
    return s;
}

}  // namespace tally::tmpl::detail
