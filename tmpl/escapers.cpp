/*
 * Rewrites strings and template values so that they can stand in HTML text, attributes, URLs,
 * script and CSS, and sorts attributes by the kind of content they hold. Several escapers share
 * one pattern: a cursor walks the input, a second index marks how far it has been copied, and
 * unchanged stretches are copied in one piece. Filters answer input they refuse with
 * filter_failsafe. decode_css and unescape_html go the other way and turn escapes back into
 * characters. No function keeps changing state between calls, so they can be chained freely.
 */
#include "tmpl/escapers.hpp"

#include <cmath>
#include <cstdio>
#include <map>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "base/printable.hpp"
#include "base/utf8.hpp"
#include "tmpl/format.hpp"
#include "tmpl/strconv.hpp"
#include "tmpl/unicode.hpp"

namespace tally::tmpl::detail {

namespace {

using base::iequals;
using base::is_hex_digit;

// Replacement of runes by a table (a function giving "" for runes that stay). With bad_runes
// false, the noncharacters U+FDD0..U+FDEF and U+FFF0..U+FFFF go out as numeric references.
template <class Table>
std::string html_replace(std::string_view s, Table table, bool bad_runes) {
    // written is the end of the input already dealt with. For "a<b" with html_table, "a" and
    // "&lt;" go out at i = 1 and written becomes 2; the final append adds "b".
    std::string out;
    std::size_t written = 0;
    for (std::size_t i = 0; i < s.size();) {
        base::utf8_char d = base::decode_utf8(s.substr(i));
        // The tables know ASCII alone; a larger code cast to char could hit one of their rows by
        // accident.
        std::string_view repl = d.code < 0x80 ? table(static_cast<char>(d.code)) : std::string_view{};
        if (!repl.empty()) {
            out.append(s.substr(written, i - written));
            out.append(repl);
            written = i + d.length;
        } else if (!bad_runes && ((d.code >= 0xFDD0 && d.code <= 0xFDEF) || (d.code >= 0xFFF0 && d.code <= 0xFFFF))) {
            out.append(s.substr(written, i - written));
            char buf[16];
            std::snprintf(buf, sizeof buf, "&#x%x;", static_cast<unsigned>(d.code));
            out += buf;
            written = i + d.length;
        }
        i += d.length;
    }
    // A replacement moves written past at least one byte, so 0 means that nothing was replaced.
    if (written == 0) return std::string(s);
    out.append(s.substr(written));
    return out;
}

std::string_view html_table(char c) {
    switch (c) {
    case '\0': return "\xEF\xBF\xBD";
    case '"': return "&#34;";
    case '&': return "&amp;";
    case '\'': return "&#39;";
    case '+': return "&#43;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return {};
    }
}

// An unquoted attribute value ends at a blank or ">", so blanks become references too. NUL has its
// own row, a reference instead of the raw bytes html_table gives; other characters are left to
// that table.
std::string_view html_nospace_table(char c) {
    switch (c) {
    case '\0': return "&#xfffd;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\v': return "&#11;";
    case '\f': return "&#12;";
    case '\r': return "&#13;";
    case ' ': return "&#32;";
    case '=': return "&#61;";
    case '`': return "&#96;";
    default: return html_table(c);
    }
}

std::string low_unicode(char32_t r) {
    switch (r) {
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
    return buf;
}

// JavaScript escaping by table: control characters, the table's own specials, U+2028 and U+2029.
template <class Table>
std::string js_replace(std::string_view s, Table table) {
    std::string out;
    std::size_t written = 0;
    bool any = false;
    for (std::size_t i = 0; i < s.size();) {
        base::utf8_char d = base::decode_utf8(s.substr(i));
        std::string repl;
        if (d.code < 0x20) repl = low_unicode(d.code);
        else if (d.code < 0x80) repl = std::string(table(static_cast<char>(d.code)));
        else if (d.code == 0x2028) repl = "\\u2028";
        else if (d.code == 0x2029) repl = "\\u2029";
        if (!repl.empty()) {
            out.append(s.substr(written, i - written));
            out += repl;
            written = i + d.length;
            any = true;
        }
        i += d.length;
    }
    if (!any) return std::string(s);
    out.append(s.substr(written));
    return out;
}

std::string_view js_str_table(char c) {
    switch (c) {
    case '"': return "\\u0022";
    case '`': return "\\u0060";
    case '&': return "\\u0026";
    case '\'': return "\\u0027";
    case '+': return "\\u002b";
    case '/': return "\\/";
    case '<': return "\\u003c";
    case '>': return "\\u003e";
    case '\\': return "\\\\";
    default: return {};
    }
}

// Covers the characters with a meaning in a pattern, so a value matches itself: "a.b" becomes
// "a\.b" and does not match "axb". The hyphen matters inside a character class.
std::string_view js_regexp_table(char c) {
    switch (c) {
    case '"': return "\\u0022";
    case '$': return "\\$";
    case '&': return "\\u0026";
    case '\'': return "\\u0027";
    case '(': return "\\(";
    case ')': return "\\)";
    case '*': return "\\*";
    case '+': return "\\u002b";
    case '-': return "\\-";
    case '.': return "\\.";
    case '/': return "\\/";
    case '<': return "\\u003c";
    case '>': return "\\u003e";
    case '?': return "\\?";
    case '[': return "\\[";
    case '\\': return "\\\\";
    case ']': return "\\]";
    case '^': return "\\^";
    case '{': return "\\{";
    case '|': return "\\|";
    case '}': return "\\}";
    case '`': return "\\u0060";
    default: return {};
    }
}

// CSS hex escapes have no fixed length, so these forms are complete only together with the blank
// that css_escape adds where needed.
std::string_view css_table(char c) {
    switch (c) {
    case '\0': return "\\0";
    case '\t': return "\\9";
    case '\n': return "\\a";
    case '\f': return "\\c";
    case '\r': return "\\d";
    case '"': return "\\22";
    case '&': return "\\26";
    case '\'': return "\\27";
    case '(': return "\\28";
    case ')': return "\\29";
    case '+': return "\\2b";
    case '/': return "\\2f";
    case ':': return "\\3a";
    case ';': return "\\3b";
    case '<': return "\\3c";
    case '>': return "\\3e";
    case '\\': return "\\\\";
    case '{': return "\\7b";
    case '}': return "\\7d";
    default: return {};
    }
}

bool is_css_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_html_space_or_alnum(char c) {
    return is_html_space(c) || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Percent-encodes a URL. With norm, reserved characters and valid escapes stay as they are.
bool process_url_onto(std::string_view s, bool norm, std::string& out) {
    // Quotes and parentheses have no case of their own below, so both modes encode them; a URL can
    // stand in quotes or in CSS url(...).
    std::size_t written = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        switch (c) {
        case '!': case '#': case '$': case '&': case '*': case '+': case ',': case '/': case ':': case ';':
        case '=': case '?': case '@': case '[': case ']':
            if (norm) continue;
            break;
        case '-': case '.': case '_': case '~':
            continue;
        case '%':
            // An escape that is already complete stays, so a second pass changes nothing: with
            // norm "a b%20" gives "a%20b%20", without it "a%20b%2520".
            if (norm && i + 2 < s.size() && is_hex_digit(s[i + 1]) && is_hex_digit(s[i + 2])) continue;
            break;
        default:
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
            break;
        }
        out.append(s.substr(written, i - written));
        char buf[4];
        // The cast keeps a byte above 0x7F from being printed as a negative number; the two UTF-8
        // bytes of U+00E9 give "%c3%a9".
        std::snprintf(buf, sizeof buf, "%%%02x", static_cast<unsigned char>(c));
        out += buf;
        written = i + 1;
    }
    out.append(s.substr(written));
    // False means nothing was encoded; out has received the whole input in both cases.
    return written != 0;
}

std::string url_process(std::string_view s, bool norm) {
    std::string out;
    if (process_url_onto(s, norm, out)) return out;
    return std::string(s);
}

// Handles s from left up to right, one element between commas: blanks, a URL, then a size or
// density. For " a.png 2x" start is 1 and end is 6, so "a.png" is judged as a URL and " 2x" as
// metadata. If either is refused, the whole element is replaced and its neighbours stay.
void filter_srcset_element(std::string_view s, std::size_t left, std::size_t right, std::string& out) {
    std::size_t start = left;
    while (start < right && is_html_space(s[start])) ++start;
    std::size_t end = right;
    for (std::size_t i = start; i < right; ++i) {
        if (is_html_space(s[i])) {
            end = i;
            break;
        }
    }
    std::string_view url = s.substr(start, end - start);
    if (is_safe_url(url)) {
        bool metadata_ok = true;
        for (std::size_t i = end; i < right; ++i) {
            if (!is_html_space_or_alnum(s[i])) {
                metadata_ok = false;
                break;
            }
        }
        if (metadata_ok) {
            out.append(s.substr(left, start - left));
            process_url_onto(url, true, out);
            out.append(s.substr(end, right - end));
            return;
        }
    }
    out += "#";
    out += filter_failsafe;
}

void json_string(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (b < 0x20 || b == '<' || b == '>' || b == '&') {
                    out += "\\u00";
                    base::append_hex(out, b, 2);
                } else {
                    out += static_cast<char>(b);
                }
            }
            ++i;
            continue;
        }
        base::utf8_char d = base::decode_utf8(s.substr(i));
        if (!d.valid) out += "\\ufffd";
        else if (d.code == 0x2028) out += "\\u2028";
        else if (d.code == 0x2029) out += "\\u2029";
        else out.append(s.substr(i, d.length));
        i += d.length;
    }
    out += '"';
}

// Switches to an exponent at the bounds JavaScript itself uses when it prints numbers, below 1e-6
// and from 1e21. Zero is excluded first, as it is below 1e-6 too.
std::string json_float(double f) {
    double a = std::fabs(f);
    char fmt = 'f';
    if (a != 0 && (a < 1e-6 || a >= 1e21)) fmt = 'e';
    std::string s = format_float(f, fmt, -1);
    if (fmt == 'e') {
        std::size_t n = s.size();
        // Drops the padding zero of a negative exponent: "1e-07" becomes "1e-7". Positive
        // exponents start at 21 here and have no such zero.
        if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    }
    return s;
}

}  // namespace

// A lone string is returned as it is. Otherwise nil and missing values are dropped first, so
// sprint does not spell them out.
std::string stringify(const std::vector<value>& args) {
    if (args.size() == 1 && args[0].k == value::kind::string) return args[0].s;
    std::vector<value> kept;
    for (const value& a : args)
        if (a.k != value::kind::nil && a.k != value::kind::missing) kept.push_back(a);
    return sprint(kept);
}

std::string html_escape(std::string_view s) { return html_replace(s, html_table, true); }

std::string html_nospace_escape(std::string_view s) {
    // With an empty result the browser would take the next attribute as the value: in title={{.X}}
    // id=a the title would become "id=a".
    if (s.empty()) return std::string(filter_failsafe);
    return html_replace(s, html_nospace_table, false);
}

// Accepts only names that attr_type calls plain, because the value's escapers were chosen before
// the name was known. "Title" passes as "title"; "onclick", "href" and "style" do not.
std::string html_name_filter(std::string_view s0) {
    if (s0.empty()) return std::string(filter_failsafe);
    std::string s = base::to_lower(s0);
    if (attr_type(s) != content_type::plain) return std::string(filter_failsafe);
    // Other characters could end the name or start a value. A hyphen is refused as well, so
    // "data-x" does not pass.
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return std::string(filter_failsafe);
    return s;
}

// Judges the scheme, the text before the first colon, in any case. No colon means a relative URL,
// and a slash before the colon puts it in a path, as in "a/b:c"; both pass. "javascript:f()"
// fails, since its scheme is none of the three.
bool is_safe_url(std::string_view s) {
    std::size_t colon = s.find(':');
    if (colon != std::string_view::npos) {
        std::string_view protocol = s.substr(0, colon);
        if (protocol.find('/') == std::string_view::npos) {
            if (!iequals(protocol, "http") && !iequals(protocol, "https") && !iequals(protocol, "mailto")) return false;
        }
    }
    return true;
}

std::string url_filter(std::string_view s) {
    if (!is_safe_url(s)) return "#" + std::string(filter_failsafe);
    return std::string(s);
}

// For a URL as a whole: separators and finished escapes survive.
std::string url_normalize(std::string_view s) { return url_process(s, true); }
// For one part of a URL: separators are encoded too, so "a&b=c" becomes "a%26b%3dc" and stays one
// query value.
std::string url_escape(std::string_view s) { return url_process(s, false); }

// Elements are judged one by one: "a.png 1x, javascript:b 2x" keeps its first and has its second
// replaced. What follows the last comma is handled after the loop; an empty element is accepted
// and adds nothing.
std::string srcset_escape(std::string_view s) {
    std::string out;
    std::size_t written = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ',') {
            filter_srcset_element(s, written, i, out);
            out += ",";
            written = i + 1;
        }
    }
    filter_srcset_element(s, written, s.size(), out);
    return out;
}

// The kind decides the literal, so a string brings its own quotes and a number has none. Several
// arguments are first printed into one string.
std::string js_value_escape(const std::vector<value>& args) {
    value a = args.size() == 1 ? args[0] : value::of_string(sprint(args));
    std::string b;
    switch (a.k) {
    case value::kind::missing: case value::kind::nil: b = "null"; break;
    case value::kind::boolean: b = a.b ? "true" : "false"; break;
    case value::kind::integer: b = std::to_string(a.i); break;
    case value::kind::unsigned_: b = std::to_string(a.u); break;
    case value::kind::floating:
        // JSON has no form for NaN and infinities, so they become null with a comment telling why.
        // The blanks do what pad does below.
        if (std::isnan(a.f) || std::isinf(a.f))
            return " /* json: unsupported value: " + format_float(a.f, 'g', -1) + " */null ";
        b = json_float(a.f);
        break;
    case value::kind::string: json_string(b, a.s); break;
    case value::kind::map: b = "{}"; break;
    }
    // a leading or trailing identifier character must not run into a neighbouring keyword
    bool pad = is_js_ident_part(base::decode_utf8(b).code) || is_js_ident_part(base::decode_last_utf8(b).code);
    // After "return" the value 1 gives "return 1 ", not "return1". A string literal has quotes at
    // both ends and needs no blanks.
    if (pad) return " " + b + " ";
    return b;
}

// Adds no quotes: the template has written them, and the value stands inside.
std::string js_string_escape(std::string_view s) { return js_replace(s, js_str_table); }

std::string js_regexp_escape(std::string_view s) {
    std::string out = js_replace(s, js_regexp_table);
    if (out.empty()) return "(?:)";  // an empty value must not turn /{{.}}/ into a line comment
    return out;
}

// The blank after a hex escape is part of it: "a<b" becomes "a\3c b", while "a\3cb" would be read
// as the one escape 3cb. At the end of the value the next character is unknown, so the blank goes
// in there as well.
std::string css_escape(std::string_view s) {
    std::string out;
    std::size_t written = 0;
    for (std::size_t i = 0; i < s.size();) {
        base::utf8_char d = base::decode_utf8(s.substr(i));
        std::string_view repl = d.code < 0x80 ? css_table(static_cast<char>(d.code)) : std::string_view{};
        if (!repl.empty()) {
            out.append(s.substr(written, i - written));
            out.append(repl);
            written = i + d.length;
            // a following hex digit or blank would read as part of the escape
            if (repl != "\\\\" && (written == s.size() || is_hex_digit(s[written]) || is_css_space(s[written]))) out += ' ';
        }
        i += d.length;
    }
    if (written == 0) return std::string(s);
    out.append(s.substr(written));
    return out;
}

// Refuses a value that could leave its place in a style rule. Escapes are decoded first, and the
// decoded text is what is judged and returned, so a "(" written as \28 is refused too.
std::string css_value_filter(std::string_view s) {
    std::string b = decode_css(s);
    // id gathers ASCII letters, digits and "_", without hyphens or blanks, so "-moz-binding" is
    // found as "mozbinding" and "EXP ression" as "expression". Old browsers could run script
    // through both.
    std::string id;
    for (std::size_t i = 0; i < b.size(); ++i) {
        char c = b[i];
        switch (c) {
        case '\0': case '"': case '\'': case '(': case ')': case '/': case ';': case '@': case '[': case '\\':
        case ']': case '`': case '{': case '}': case '<': case '>':
            return std::string(filter_failsafe);
        case '-':
            // "--" opens or closes an HTML comment and appears in no valid identifier
            if (i != 0 && b[i - 1] == '-') return std::string(filter_failsafe);
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x80 && is_css_nmchar(static_cast<unsigned char>(c))) id += c;
            break;
        }
    }
    id = base::to_lower(id);
    if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos)
        return std::string(filter_failsafe);
    return b;
}

// Unlike js_string_escape this writes quotes as \' and \", escapes "=" and gives unprintable
// characters as codes. Printable text outside ASCII is copied.
std::string text_js_escape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '"': out += "\\\""; break;
            case '<': out += "\\u003C"; break;
            case '>': out += "\\u003E"; break;
            case '&': out += "\\u0026"; break;
            case '=': out += "\\u003D"; break;
            default:
                if (c < ' ') {
                    out += "\\u00";
                    base::append_hex(out, c, 2, true);
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        base::utf8_char d = base::decode_utf8(s.substr(i));
        if (base::is_printable(d.code)) {
            out.append(s.substr(i, d.length));
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(d.code));
            out += buf;
        }
        i += d.length;
    }
    return out;
}

// Encodes one query value byte by byte: "a b&c" becomes "a+b%26c". url_escape would write the
// blank as "%20".
std::string query_escape(std::string_view s) {
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            base::append_hex(out, c, 2, true);
        }
    }
    return out;
}

// Replaces CSS escapes by the characters they stand for, so that a filter judges what a browser
// would read: "\3c b" gives "<b", the blank being part of the escape.
std::string decode_css(std::string_view s) {
    if (s.find('\\') == std::string_view::npos) return std::string(s);
    std::string b;
    while (!s.empty()) {
        std::size_t i = s.find('\\');
        if (i == std::string_view::npos) i = s.size();
        b.append(s.substr(0, i));
        s.remove_prefix(i);
        // Either nothing is left, or a lone backslash at the end, which is dropped.
        if (s.size() < 2) break;
        if (is_hex_digit(s[1])) {
            // At most six digits belong to an escape: j starts behind the first and stops at 7.
            std::size_t j = 2;
            while (j < s.size() && j < 7 && is_hex_digit(s[j])) ++j;
            char32_t r = 0;
            for (std::size_t k = 1; k < j; ++k) r = r * 16 + static_cast<char32_t>(base::hex_value(s[k]));
            // Six digits can exceed the last code point. The sixth then goes back to the text:
            // "\110000" gives U+11000 and a "0". Five digits reach at most 0xFFFFF, so one step
            // back is enough.
            if (r > 0x10FFFF) {
                r /= 16;
                --j;
            }
            base::append_utf8(b, r);
            s.remove_prefix(j);
            // one blank after a hex escape belongs to it
            if (!s.empty()) {
                if (s[0] == '\t' || s[0] == '\n' || s[0] == '\f' || s[0] == ' ') s.remove_prefix(1);
                else if (s[0] == '\r') s.remove_prefix(s.size() >= 2 && s[1] == '\n' ? 2 : 1);
            }
        } else {
            // A backslash before a character that is no hex digit stands for that character, as
            // "\(" for "(".
            base::utf8_char d = base::decode_utf8(s.substr(1));
            b.append(s.substr(1, d.length));
            s.remove_prefix(1 + d.length);
        }
    }
    return b;
}

// Decodes one level: the output is not read again, so "&amp;lt;" gives "&lt;". An unknown
// reference stays as written.
std::string unescape_html(std::string_view s) {
    if (s.find('&') == std::string_view::npos) return std::string(s);
    static const std::map<std::string, std::string, std::less<>> named = {
        {"amp", "&"},    {"lt", "<"},       {"gt", ">"},      {"quot", "\""},  {"apos", "'"},
        {"nbsp", "\xC2\xA0"}, {"sol", "/"}, {"bsol", "\\"},   {"colon", ":"},  {"semi", ";"},
        {"lpar", "("},   {"rpar", ")"},     {"lsqb", "["},    {"rsqb", "]"},   {"lbrace", "{"},
        {"rbrace", "}"}, {"lcub", "{"},     {"rcub", "}"},    {"comma", ","},  {"period", "."},
        {"excl", "!"},   {"quest", "?"},    {"num", "#"},     {"percnt", "%"}, {"equals", "="},
        {"plus", "+"},   {"ast", "*"},      {"grave", "`"},   {"Tab", "\t"},   {"NewLine", "\n"},
        {"dollar", "$"}, {"commat", "@"},   {"lowbar", "_"},  {"verbar", "|"}, {"Hat", "^"},
    };
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        std::size_t j = i + 1;
        if (j < s.size() && s[j] == '#') {
            ++j;
            bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
            if (hex) ++j;
            std::size_t k = j;
            std::uint32_t r = 0;
            while (k < s.size() && (hex ? is_hex_digit(s[k]) : (s[k] >= '0' && s[k] <= '9'))) {
                const auto d = static_cast<std::uint32_t>(base::hex_value(s[k]));
                // r stops growing once it is past the last code point, so a long run of digits
                // cannot overflow: 0x10FFFF * 16 + 15 still fits 32 bits.
                if (r < 0x110000) r = r * (hex ? 16 : 10) + d;
                ++k;
            }
            // No digit followed, as in "&#;": the "&" is copied and reading goes on behind it.
            if (k == j) {
                out += s[i++];
                continue;
            }
            if (k < s.size() && s[k] == ';') ++k;
            // Zero, surrogates and numbers beyond U+10FFFF may not appear as characters and become
            // U+FFFD.
            char32_t rune = (r == 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) ? base::replacement_character : r;
            base::append_utf8(out, rune);
            i = k;
            continue;
        }
        std::size_t k = j;
        while (k < s.size() && k - j < 32 &&
               ((s[k] >= 'a' && s[k] <= 'z') || (s[k] >= 'A' && s[k] <= 'Z') || (s[k] >= '0' && s[k] <= '9')))
            ++k;
        std::string_view name = s.substr(j, k - j);
        auto it = named.find(name);
        // A name counts here only with its semicolon and in its exact case, as "&Tab;".
        if (it != named.end() && k < s.size() && s[k] == ';') {
            out += it->second;
            i = k + 1;
            continue;
        }
        // the oldest references also stand without their semicolon
        bool legacy = false;
        for (std::string_view old : {"amp", "lt", "gt", "quot"}) {
            if (name.starts_with(old)) {
                // For "&ltb" i moves past the three characters "&lt", and "b" is then read as
                // text: the result is "<b".
                out += named.find(old)->second;
                i = j + old.size();
                legacy = true;
                break;
            }
        }
        if (!legacy) out += s[i++];
    }
    return out;
}

// Requires a lower-case name; html_name_filter lowers it before asking. The table comes before the
// guesses by spelling, so "srclang" is plain although it contains "src".
content_type attr_type(std::string_view name0) {
    static const std::map<std::string, content_type, std::less<>> types = {
        {"accept", content_type::plain}, {"accept-charset", content_type::unsafe},
        {"action", content_type::url}, {"alt", content_type::plain}, {"archive", content_type::url},
        {"async", content_type::unsafe}, {"autocomplete", content_type::plain},
        {"autofocus", content_type::plain}, {"autoplay", content_type::plain},
        {"background", content_type::url}, {"border", content_type::plain},
        {"checked", content_type::plain}, {"cite", content_type::url}, {"challenge", content_type::unsafe},
        {"charset", content_type::unsafe}, {"class", content_type::plain}, {"classid", content_type::url},
        {"codebase", content_type::url}, {"cols", content_type::plain}, {"colspan", content_type::plain},
        {"content", content_type::unsafe}, {"contenteditable", content_type::plain},
        {"contextmenu", content_type::plain}, {"controls", content_type::plain},
        {"coords", content_type::plain}, {"crossorigin", content_type::unsafe}, {"data", content_type::url},
        {"datetime", content_type::plain}, {"default", content_type::plain}, {"defer", content_type::unsafe},
        {"dir", content_type::plain}, {"dirname", content_type::plain}, {"disabled", content_type::plain},
        {"draggable", content_type::plain}, {"dropzone", content_type::plain},
        {"enctype", content_type::unsafe}, {"for", content_type::plain}, {"form", content_type::unsafe},
        {"formaction", content_type::url}, {"formenctype", content_type::unsafe},
        {"formmethod", content_type::unsafe}, {"formnovalidate", content_type::unsafe},
        {"formtarget", content_type::plain}, {"headers", content_type::plain},
        {"height", content_type::plain}, {"hidden", content_type::plain}, {"high", content_type::plain},
        {"href", content_type::url}, {"hreflang", content_type::plain}, {"http-equiv", content_type::unsafe},
        {"icon", content_type::url}, {"id", content_type::plain}, {"ismap", content_type::plain},
        {"keytype", content_type::unsafe}, {"kind", content_type::plain}, {"label", content_type::plain},
        {"lang", content_type::plain}, {"language", content_type::unsafe}, {"list", content_type::plain},
        {"longdesc", content_type::url}, {"loop", content_type::plain}, {"low", content_type::plain},
        {"manifest", content_type::url}, {"max", content_type::plain}, {"maxlength", content_type::plain},
        {"media", content_type::plain}, {"mediagroup", content_type::plain},
        {"method", content_type::unsafe}, {"min", content_type::plain}, {"multiple", content_type::plain},
        {"name", content_type::plain}, {"novalidate", content_type::unsafe}, {"open", content_type::plain},
        {"optimum", content_type::plain}, {"pattern", content_type::unsafe},
        {"placeholder", content_type::plain}, {"poster", content_type::url}, {"profile", content_type::url},
        {"preload", content_type::plain}, {"pubdate", content_type::plain},
        {"radiogroup", content_type::plain}, {"readonly", content_type::plain}, {"rel", content_type::unsafe},
        {"required", content_type::plain}, {"reversed", content_type::plain}, {"rows", content_type::plain},
        {"rowspan", content_type::plain}, {"sandbox", content_type::unsafe},
        {"spellcheck", content_type::plain}, {"scope", content_type::plain}, {"scoped", content_type::plain},
        {"seamless", content_type::plain}, {"selected", content_type::plain}, {"shape", content_type::plain},
        {"size", content_type::plain}, {"sizes", content_type::plain}, {"span", content_type::plain},
        {"src", content_type::url}, {"srcdoc", content_type::html}, {"srclang", content_type::plain},
        {"srcset", content_type::srcset}, {"start", content_type::plain}, {"step", content_type::plain},
        {"style", content_type::css}, {"tabindex", content_type::plain}, {"target", content_type::plain},
        {"title", content_type::plain}, {"type", content_type::unsafe}, {"usemap", content_type::url},
        {"value", content_type::unsafe}, {"width", content_type::plain}, {"wrap", content_type::plain},
        {"xmlns", content_type::url},
    };
    std::string_view name = name0;
    if (name.starts_with("data-")) {
        // custom data attributes get the heuristics below, data-action too
        name.remove_prefix(5);
    } else if (std::size_t colon = name.find(':'); colon != std::string_view::npos) {
        // A namespace declaration holds a URL whatever prefix it declares, as in xmlns:svg.
        if (name.substr(0, colon) == "xmlns") return content_type::url;
        name.remove_prefix(colon + 1);  // svg:href and xlink:href read as href
    }
    if (auto it = types.find(name); it != types.end()) return it->second;
    // Event handlers such as onclick hold script. A name not in the table that begins with "on" is
    // treated as one.
    if (name.starts_with("on")) return content_type::js;
    // custom attributes holding URLs tend to say so in their names
    if (name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
        name.find("url") != std::string_view::npos)
        return content_type::url;
    return content_type::plain;
}

// ASCII is enough for js_value_escape: what it tests begins and ends with a letter, digit, sign,
// quote or brace.
bool is_js_ident_part(char32_t r) {
    return r == '$' || (r >= '0' && r <= '9') || (r >= 'A' && r <= 'Z') || r == '_' || (r >= 'a' && r <= 'z');
}

// Surrogates, U+FFFE and U+FFFF fall between the ranges.
bool is_css_nmchar(char32_t r) {
    return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '-' || r == '_' ||
           (r >= 0x80 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

}  // namespace tally::tmpl::detail
