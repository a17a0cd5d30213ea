#include "tmpl/strconv.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "tmpl/unicode.hpp"

namespace tally::tmpl::detail {

namespace {

int unhex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Underscores may stand only between digits, or between a base prefix and a digit.
bool underscore_ok(std::string_view s) {
    char saw = '^';
    std::size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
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
    if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) return std::nullopt;
    if (c >= 0x80) {
        decoded d = decode_rune(s);
        return unquoted_char{d.rune, true, s.substr(d.width)};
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
            int x = unhex(s[j]);
            if (x < 0) return std::nullopt;
            v = (v << 4) | static_cast<char32_t>(x);
        }
        s.remove_prefix(n);
        if (e == 'x') {
            value = v;
            break;
        }
        if (!valid_rune(v)) return std::nullopt;
        value = v;
        multibyte = true;
        break;
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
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
        if (e != quote) return std::nullopt;
        value = static_cast<char32_t>(e);
        break;
    default:
        return std::nullopt;
    }
    return unquoted_char{value, multibyte, s};
}

std::optional<std::string> unquote(std::string_view in) {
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
        if (body[0] == '\n') return std::nullopt;
        auto ch = unquote_char(body, '"');
        if (!ch) return std::nullopt;
        if (ch->value < 0x80 || !ch->multibyte)
            out.push_back(static_cast<char>(ch->value));
        else
            append_rune(out, ch->value);
        body = ch->tail;
    }
    return out;
}

namespace {
void append_escaped_rune(std::string& out, char32_t r, std::size_t width, std::string_view raw, char q) {
    static const char hex[] = "0123456789abcdef";
    if (r == static_cast<char32_t>(q) || r == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(r));
        return;
    }
    if (r == replacement_char && width == 1) {  // an invalid byte
        out += "\\x";
        out.push_back(hex[static_cast<unsigned char>(raw[0]) >> 4]);
        out.push_back(hex[static_cast<unsigned char>(raw[0]) & 0xF]);
        return;
    }
    if (is_print(r)) {
        out.append(raw.substr(0, width));
        return;
    }
    switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
    }
    char buf[16];
    if (r < ' ' || r == 0x7F)
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
    else if (r < 0x10000)
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
    else
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
    out += buf;
}
}  // namespace

std::string quote(std::string_view s) {
    std::string out = "\"";
    while (!s.empty()) {
        decoded d = decode_rune(s);
        append_escaped_rune(out, d.rune, d.width, s, '"');
        s.remove_prefix(d.width);
    }
    out.push_back('"');
    return out;
}

std::string quote_rune(char32_t r) {
    if (!valid_rune(r)) r = replacement_char;
    std::string raw;
    append_rune(raw, r);
    std::string out = "'";
    append_escaped_rune(out, r, raw.size(), raw, '\'');
    out.push_back('\'');
    return out;
}

std::optional<std::uint64_t> parse_uint(std::string_view s0) {
    std::string_view s = s0;
    if (s.empty()) return std::nullopt;
    unsigned base = 10;
    if (s[0] == '0') {
        if (s.size() >= 3 && lower(s[1]) == 'b') {
            base = 2;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'o') {
            base = 8;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'x') {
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
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            d = static_cast<unsigned>(lower(c) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        if (d >= base) return std::nullopt;
        if (n > (UINT64_MAX - d) / base) return std::nullopt;
        n = n * base + d;
    }
    if (underscores && !underscore_ok(s0)) return std::nullopt;
    return n;
}

std::optional<std::int64_t> parse_int(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool neg = false;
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
    const std::uint64_t cutoff = std::uint64_t{1} << 63;
    if (!neg && *u >= cutoff) return std::nullopt;
    if (neg && *u > cutoff) return std::nullopt;
    if (neg) return *u == cutoff ? INT64_MIN : -static_cast<std::int64_t>(*u);
    return static_cast<std::int64_t>(*u);
}

std::optional<double> parse_float(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool hex = false;
    char exp_char = 'e';
    if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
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
        if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            sawdigits = true;
            continue;
        }
        break;
    }
    if (!sawdigits) return std::nullopt;
    if (i < s.size() && lower(s[i]) == exp_char) {
        ++i;
        if (i >= s.size()) return std::nullopt;
        if (s[i] == '+' || s[i] == '-') ++i;
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
        for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i)
            if (s[i] == '_') underscores = true;
    } else if (hex) {
        return std::nullopt;  // a hexadecimal float needs its p exponent
    }
    if (i != s.size()) return std::nullopt;
    if (underscores && !underscore_ok(s)) return std::nullopt;
    std::string cleaned;
    cleaned.reserve(s.size());
    for (char c : s)
        if (c != '_') cleaned.push_back(c);
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char* end = nullptr;
    double v = strtod_l(cleaned.c_str(), &end, c_locale);
    if (end != cleaned.c_str() + cleaned.size()) return std::nullopt;
    if (std::isinf(v)) return std::nullopt;
    return v;
}

namespace {
// Shortest digits and decimal exponent: v = 0.d1d2d3... * 10^dp.
struct shortest_digits {
    std::string digits;
    int dp = 0;
};

shortest_digits shortest(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
    shortest_digits d;
    std::size_t e = t.find('e');
    for (std::size_t k = 0; k < e; ++k)
        if (t[k] != '.') d.digits.push_back(t[k]);
    int exp = std::atoi(std::string(t.substr(e + 1)).c_str());
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    d.dp = exp + 1;
    if (d.digits == "0") d.dp = 0;
    return d;
}

std::string exp_text(int exp, char e) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%c%02d", e, exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return buf;
}
}  // namespace

std::string format_float(double v, char fmt, int prec) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    std::string sign = std::signbit(v) ? "-" : "";
    char lowfmt = lower(fmt);
    if (prec >= 0) {
        char format_text[16];
        char cf = fmt == 'F' ? 'f' : fmt;
        std::snprintf(format_text, sizeof format_text, "%%.%d%c", prec > 1000 ? 1000 : prec, cf);
        char buf[1200];
        std::snprintf(buf, sizeof buf, format_text, std::fabs(v));
        return sign + buf;
    }
    shortest_digits d = shortest(v);
    std::string& ds = d.digits;
    auto as_e = [&](char e) {
        std::string out = sign;
        out.push_back(ds[0]);
        if (ds.size() > 1) {
            out.push_back('.');
            out.append(ds, 1);
        }
        out += exp_text(ds == "0" ? 0 : d.dp - 1, e);
        return out;
    };
    auto as_f = [&] {
        std::string out = sign;
        if (d.dp <= 0) {
            out += "0";
            if (ds != "0") {
                out += ".";
                out.append(static_cast<std::size_t>(-d.dp), '0');
                out += ds;
            }
        } else if (static_cast<std::size_t>(d.dp) >= ds.size()) {
            out += ds;
            out.append(static_cast<std::size_t>(d.dp) - ds.size(), '0');
        } else {
            out.append(ds, 0, static_cast<std::size_t>(d.dp));
            out += ".";
            out.append(ds, static_cast<std::size_t>(d.dp));
        }
        return out;
    };
    if (lowfmt == 'e') return as_e(fmt);
    if (lowfmt == 'f') return as_f();
    // g, shortest: the exponent form when the exponent is below -4 or at least 6
    int exp = d.dp - 1;
    if (ds == "0") exp = 0;
    if (exp < -4 || exp >= 6) return as_e(fmt == 'G' ? 'E' : 'e');
    return as_f();
}

}  // namespace tally::tmpl::detail
