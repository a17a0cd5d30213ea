/*
 * Turns literal text into values and values back into text, for strings, characters, integers and
 * floats. The readers return nothing on bad syntax, not a partial result. unquote loops over
 * unquote_char, which hands back the rest of the text each time, and parse_int takes off the sign
 * and leaves the conversion to parse_uint. The number readers skip underscores while scanning and
 * let underscore_ok judge their places, which needs the text with its base prefix still on. The
 * only state kept between calls is one C locale, made on first use.
 */
#include "tmpl/strconv.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "base/quote.hpp"
#include "base/real_text.hpp"
#include "base/utf8.hpp"

namespace tally::tmpl::detail {

namespace {

using base::to_lower;

// Underscores may stand only between digits, or between a base prefix and a digit.
bool underscore_ok(std::string_view s) {
    // Holds the class of the last character: '^' at the start, '0' for a digit or base prefix, '_'
    // for an underscore, '!' for anything else. So "0x_1" passes because the prefix counts as a
    // digit, "1__2" fails at its second underscore, and "1_" fails at the final return.
    char saw = '^';
    std::size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' && (to_lower(s[1]) == 'b' || to_lower(s[1]) == 'o' || to_lower(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = to_lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && to_lower(c) >= 'a' && to_lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

}  // namespace

std::optional<unquoted_char> unquote_char(std::string_view s, char quote) {
    if (s.empty()) return std::nullopt;
    auto c = static_cast<unsigned char>(s[0]);
    // An unescaped closing quote cannot be a character of its own literal. With quote 0 both quote
    // marks are ordinary characters.
    if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) return std::nullopt;
    if (c >= 0x80) {
        base::utf8_char d = base::decode_utf8(s);
        return unquoted_char{d.code, true, s.substr(d.length)};
    }
    if (c != '\\') return unquoted_char{c, false, s.substr(1)};
    if (s.size() <= 1) return std::nullopt;
    char e = s[1];
    s.remove_prefix(2);
    char32_t value = 0;
    bool multibyte = false;
    switch (e) {
    case 'a': value = '\a'; break;
    case 'b': value = '\b'; break;
    case 'f': value = '\f'; break;
    case 'n': value = '\n'; break;
    case 'r': value = '\r'; break;
    case 't': value = '\t'; break;
    case 'v': value = '\v'; break;
    case 'x':
    case 'u':
    case 'U': {
        std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (s.size() < n) return std::nullopt;
        char32_t v = 0;
        for (std::size_t j = 0; j < n; ++j) {
            int x = base::hex_value(s[j]);
            if (x < 0) return std::nullopt;
            v = (v << 4) | static_cast<char32_t>(x);
        }
        s.remove_prefix(n);
        if (e == 'x') {
            value = v;
            break;
        }
        if (!base::is_scalar_value(v)) return std::nullopt;
        value = v;
        multibyte = true;
        break;
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        // The first octal digit is already in e, so exactly two more must follow: "\101" gives
        // 1*64 + 0*8 + 1 = 65, an 'A'. "\400" would be 256, which does not fit a byte, and is
        // refused below.
        char32_t v = static_cast<char32_t>(e - '0');
        if (s.size() < 2) return std::nullopt;
        for (std::size_t j = 0; j < 2; ++j) {
            int x = s[j] - '0';
            if (x < 0 || x > 7) return std::nullopt;
            v = (v << 3) | static_cast<char32_t>(x);
        }
        s.remove_prefix(2);
        if (v > 255) return std::nullopt;
        value = v;
        break;
    }
    case '\\': value = '\\'; break;
    case '\'':
    case '"':
        // Only the literal's own quote may be escaped: \' is refused between double quotes, and
        // both are refused when quote is 0.
        if (e != quote) return std::nullopt;
        value = static_cast<char32_t>(e);
        break;
    default:
        return std::nullopt;
    }
    return unquoted_char{value, multibyte, s};
}

std::optional<std::string> unquote(std::string_view in) {
    // A lone quote mark would otherwise pass as its own opening and closing mark.
    if (in.size() < 2) return std::nullopt;
    char q = in.front();
    if (q != in.back()) return std::nullopt;
    std::string_view body = in.substr(1, in.size() - 2);
    if (q == '`') {
        if (body.find('`') != std::string_view::npos) return std::nullopt;
        std::string out;
        out.reserve(body.size());
        for (char c : body)
            if (c != '\r') out.push_back(c);  // a raw literal drops carriage returns
        return out;
    }
    if (q != '"') return std::nullopt;
    std::string out;
    out.reserve(body.size());
    while (!body.empty()) {
        // A line break as such may not stand in a double-quoted literal; the escape \n is fine,
        // since body then starts with its backslash.
        if (body[0] == '\n') return std::nullopt;
        auto ch = unquote_char(body, '"');
        if (!ch) return std::nullopt;
        // A byte escape goes out unencoded, so the result may hold bytes that are not valid UTF-8,
        // such as those of "\xff".
        if (ch->value < 0x80 || !ch->multibyte)
            out.push_back(static_cast<char>(ch->value));
        else
            base::append_utf8(out, ch->value);
        body = ch->tail;
    }
    return out;
}

std::string quote_rune(char32_t r) {
    std::string raw;
    base::append_utf8(raw, r);
    return base::quoted(raw, '\'');
}

std::optional<std::uint64_t> parse_uint(std::string_view s0) {
    std::string_view s = s0;
    if (s.empty()) return std::nullopt;
    unsigned base = 10;
    // A prefix counts only when something follows it. "0x" alone takes the octal branch, where x
    // has the digit value 33 and is refused. "0" alone leaves no digits and gives 0, and "017"
    // gives 15.
    if (s[0] == '0') {
        if (s.size() >= 3 && to_lower(s[1]) == 'b') {
            base = 2;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && to_lower(s[1]) == 'o') {
            base = 8;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && to_lower(s[1]) == 'x') {
            base = 16;
            s.remove_prefix(2);
        } else {
            base = 8;
            s.remove_prefix(1);
        }
    }
    bool underscores = false;
    std::uint64_t n = 0;
    for (char c : s) {
        unsigned d;
        if (c == '_') {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (to_lower(c) >= 'a' && to_lower(c) <= 'z') {
            d = static_cast<unsigned>(to_lower(c) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        if (d >= base) return std::nullopt;
        // Tested before multiplying, because the product itself could wrap. In base 10 with n =
        // 1844674407370955161, a next digit 5 just reaches UINT64_MAX, while a 6 is refused.
        if (n > (UINT64_MAX - d) / base) return std::nullopt;
        n = n * base + d;
    }
    // Judges s0, not s: in "0x_1" the underscore is allowed only because the prefix stands before
    // it.
    if (underscores && !underscore_ok(s0)) return std::nullopt;
    return n;
}

std::optional<std::int64_t> parse_int(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool neg = false;
    // A sign alone leaves this empty and a second sign stays in it; parse_uint refuses both.
    std::string_view digits = s;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        digits.remove_prefix(1);
    }
    // separators are judged on the whole text, sign included
    if (digits.find('_') != std::string_view::npos && !underscore_ok(s)) return std::nullopt;
    std::string plain(digits);
    if (plain.find('_') != std::string::npos) {
        // keep parse_uint's own check from seeing a prefix-less text: it already passed
        std::string cleaned;
        for (char c : plain)
            if (c != '_') cleaned.push_back(c);
        plain = cleaned;
    }
    auto u = parse_uint(plain);
    if (!u) return std::nullopt;
    // The magnitude 2^63 is one too large for a positive result but is exactly that of INT64_MIN.
    // That case is returned as a constant below, since negating it as an int64_t would overflow.
    const std::uint64_t cutoff = std::uint64_t{1} << 63;
    if (!neg && *u >= cutoff) return std::nullopt;
    if (neg && *u > cutoff) return std::nullopt;
    if (neg) return *u == cutoff ? INT64_MIN : -static_cast<std::int64_t>(*u);
    return static_cast<std::int64_t>(*u);
}

std::optional<double> parse_float(std::string_view s) {
    // The syntax is scanned by hand first because strtod also takes leading white space, "inf" and
    // "nan", none of which get through this scan.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool hex = false;
    char exp_char = 'e';
    // In hexadecimal e is a digit, so p marks the exponent, which is a power of two: "0x1p-2" is 1
    // * 2^-2 = 0.25.
    if (i + 2 < s.size() && s[i] == '0' && to_lower(s[i + 1]) == 'x') {
        hex = true;
        exp_char = 'p';
        i += 2;
    }
    bool underscores = false, sawdot = false, sawdigits = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '_') {
            underscores = true;
            continue;
        }
        if (c == '.') {
            if (sawdot) break;
            sawdot = true;
            continue;
        }
        if ((c >= '0' && c <= '9') || (hex && to_lower(c) >= 'a' && to_lower(c) <= 'f')) {
            sawdigits = true;
            continue;
        }
        break;
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, "." does not.
    if (!sawdigits) return std::nullopt;
    if (i < s.size() && to_lower(s[i]) == exp_char) {
        ++i;
        if (i >= s.size()) return std::nullopt;
        if (s[i] == '+' || s[i] == '-') ++i;
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
        for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i)
            if (s[i] == '_') underscores = true;
    } else if (hex) {
        return std::nullopt;  // a hexadecimal float needs its p exponent
    }
    // Catches whatever stopped the scan early, such as the second point of "1.2.3".
    if (i != s.size()) return std::nullopt;
    if (underscores && !underscore_ok(s)) return std::nullopt;
    std::string cleaned;
    cleaned.reserve(s.size());
    for (char c : s)
        if (c != '_') cleaned.push_back(c);
    // With a fixed locale the decimal point is always '.', even if the process has chosen a locale
    // that writes a comma.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char* end = nullptr;
    double v = strtod_l(cleaned.c_str(), &end, c_locale);
    if (end != cleaned.c_str() + cleaned.size()) return std::nullopt;
    // strtod gives infinity on overflow, so "1e999" is refused; a value too small, such as
    // "1e-999", comes back as zero and is accepted.
    if (std::isinf(v)) return std::nullopt;
    return v;
}

std::string format_float(double v, char fmt, int prec) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    // Taken from the sign bit and not from a comparison with zero, so negative zero keeps its
    // minus. The branches that put it in front format the absolute value, so the sign cannot
    // appear twice.
    const std::string_view sign = std::signbit(v) ? "-" : "";
    if (prec >= 0) {
        char format_text[16];
        char cf = fmt == 'F' ? 'f' : fmt;
        // Builds the format for the next call: prec 3 with 'e' gives "%.3e". A prec above 1000 is
        // treated as 1000.
        std::snprintf(format_text, sizeof format_text, "%%.%d%c", prec > 1000 ? 1000 : prec, cf);
        char buf[1200];
        std::snprintf(buf, sizeof buf, format_text, std::fabs(v));
        return std::string(sign) + buf;
    }
    switch (fmt) {
    case 'e': case 'E': return base::exponent_text(base::shortest_digits_of(std::fabs(v)), sign, fmt);
    case 'f': case 'F': return base::plain_text(base::shortest_digits_of(std::fabs(v)), sign);
    default: return base::real_text(v, fmt == 'G' ? 'E' : 'e');  // g: the exponent form below -4 or from 6 on
    }
}

}  // namespace tally::tmpl::detail
