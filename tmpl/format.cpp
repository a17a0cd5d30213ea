/*
 * Turns template values into text, either as their default text or through printf directives.
 * sprint and sprintln join what to_text gives. sprintf runs a formatter, which walks the format
 * once, builds a directive at each % and passes it with the next operand to format_one, which
 * picks a writer by the operand's kind. The writers append to one output string, and pad fills up
 * to a width. Misuse does not stop the run but shows in the text as a %! note. Two cursors, one in
 * the format and one in the operands, move forward together, so the order of reading matters.
 */
#include "tmpl/format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "base/printable.hpp"
#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "tmpl/strconv.hpp"
#include "tmpl/unicode.hpp"

namespace tally::tmpl::detail {

// These names reach printf's error texts through append_operand, as in %!s(int=5). is_byte changes
// the name alone: to_text prints a byte as a plain number.
const char* type_name(const value& v) {
    switch (v.k) {
    case value::kind::missing: return "<no value>";
    case value::kind::nil: return "<nil>";
    case value::kind::boolean: return "bool";
    case value::kind::integer: return "int";
    case value::kind::unsigned_: return v.is_byte ? "uint8" : "uint";
    case value::kind::floating: return "float64";
    case value::kind::string: return "string";
    case value::kind::map: return "map[string]interface {}";
    }
    return "?";
}

// The float test is a plain comparison with zero, so -0.0 is false and NaN is true.
bool truth(const value& v) {
    switch (v.k) {
    case value::kind::missing: case value::kind::nil: return false;
    case value::kind::boolean: return v.b;
    case value::kind::integer: return v.i != 0;
    case value::kind::unsigned_: return v.u != 0;
    case value::kind::floating: return v.f != 0;
    case value::kind::string: return !v.s.empty();
    case value::kind::map: return false;  // the data map is always empty
    }
    return false;
}

// A missing value and nil differ here, while format_one and append_operand write <nil> for both.
// Floats use the same format_float arguments as a plain %v in fmt_float, so print and printf agree
// on them.
std::string to_text(const value& v) {
    switch (v.k) {
    case value::kind::missing: return "<no value>";
    case value::kind::nil: return "<nil>";
    case value::kind::boolean: return v.b ? "true" : "false";
    case value::kind::integer: return std::to_string(v.i);
    case value::kind::unsigned_: return std::to_string(v.u);
    case value::kind::floating: return format_float(v.f, 'g', -1);
    case value::kind::string: return v.s;
    case value::kind::map: return "map[]";
    }
    return "";
}

std::string sprint(const std::vector<value>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool is_string = args[i].k == value::kind::string;
        // The operands 1, 2, "a", 3 give "1 2a3": the blank stands between 1 and 2, and the string
        // keeps blanks away on both of its sides.
        if (i > 0 && !is_string && args[i - 1].k != value::kind::string) out += ' ';
        out += to_text(args[i]);
    }
    return out;
}

// Unlike in sprint, the blank does not depend on the kinds: "a" and 1 give "a 1". Without operands
// the result is the line feed alone.
std::string sprintln(const std::vector<value>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ' ';
        out += to_text(args[i]);
    }
    out += '\n';
    return out;
}

namespace {

// A width or precision counts the characters a directive writes. None near a million means anything
// on a page, and the bound keeps one directive from asking for gigabytes of padding, however its
// digits are spelled (leading zeros, more digits than 64 bits hold). A larger one is a bad directive
// and shows as %!(BADWIDTH) or %!(BADPREC), as an unusable * operand does; * operands have the
// same bound.
constexpr int max_count = 999'999;

// What parse_directive leaves behind: width and prec count only when their has_ flag is set, and
// are then between 0 and max_count. minus and zero are not both set, because every place that sets
// minus clears zero.
struct directive {
    bool minus = false, plus = false, sharp = false, space = false, zero = false;
    bool has_width = false, has_prec = false;
    int width = 0, prec = 0;
};

// Pads to the width: blanks on the left, or on the right with -, or zeros on the left with 0.
void pad(std::string& out, const directive& f, std::string_view s) {
    // The field is measured in characters, not bytes, so "é", two bytes in UTF-8, still gets two
    // blanks in a field of 3. A text as wide as the field or wider goes out whole.
    std::size_t n = base::utf8_length(s);
    if (!f.has_width || static_cast<std::size_t>(f.width) <= n) {
        out += s;
        return;
    }
    std::size_t fill = static_cast<std::size_t>(f.width) - n;
    if (f.minus) {
        out += s;
        out.append(fill, ' ');
    } else {
        // Zeros go before the whole text, a sign included. fmt_integer and fmt_float therefore
        // place their zeros behind the sign themselves.
        out.append(fill, f.zero ? '0' : ' ');
        out += s;
    }
}

// An operand as the error texts show it: "<nil>", or its type and default text ("int=5").
void append_operand(std::string& out, const value& v) {
    if (v.k == value::kind::nil || v.k == value::kind::missing) {
        out += "<nil>";
        return;
    }
    out += type_name(v);
    out += '=';
    out += to_text(v);
}

// The operand counts as taken by then, so it does not show up a second time in the EXTRA list. The
// verb is a code point and is encoded again, so one outside ASCII appears whole.
void bad_verb(std::string& out, char32_t verb, const value& v) {
    out += "%!";
    base::append_utf8(out, verb);
    out += '(';
    append_operand(out, v);
    out += ')';
}

// A precision cuts a text to that many characters.
std::string truncate_runes(std::string_view s, const directive& f) {
    if (!f.has_prec) return std::string(s);
    return std::string(base::utf8_prefix(s, static_cast<std::size_t>(f.prec)));
}

// %c, %q and %U of an integer: the character it is the code of (U+FFFD when it is none).
void fmt_character(std::string& out, const directive& f, bool negative, std::uint64_t mag, char32_t verb) {
    // The range is tested on the 64-bit magnitude before the cast. Narrowing first would turn
    // 0x100000041 into 0x41, an "A".
    const char32_t r = (negative || mag > 0x10FFFF) ? base::replacement_character : static_cast<char32_t>(mag);
    std::string s;
    if (verb == 'c') {
        base::append_utf8(s, r);
    } else if (verb == 'q') {
        s = quote_rune(r);
    } else {
        // At least four hex digits are written: 65 gives U+0041, and with # also the character,
        // U+0041 'A'. The longest text is U+ with 16 digits and the closing null, 19 bytes, so the
        // buffer is large enough.
        char buf[32];
        std::snprintf(buf, sizeof buf, "U+%04llX", static_cast<unsigned long long>(mag));
        s = buf;
        if (f.sharp && !negative && mag <= 0x10FFFF && base::is_printable(r)) {
            s += " '";
            base::append_utf8(s, r);
            s += "'";
        }
    }
    pad(out, f, s);
}

// Builds the number from the inside out: digits, leading zeros, base prefix, sign, and last the
// blanks of the field. The sign comes apart from the magnitude, so one digit loop serves signed
// and unsigned operands over the full 64 bits.
void fmt_integer(std::string& out, const directive& f0, bool negative, std::uint64_t mag, char32_t verb) {
    if (verb == 'c' || verb == 'q' || verb == 'U') {
        fmt_character(out, f0, negative, mag, verb);
        return;
    }
    directive f = f0;
    unsigned radix = 10;
    const char* digits = base::lower_hex_digits;
    switch (verb) {
    case 'b': radix = 2; break;
    case 'o': case 'O': radix = 8; break;
    case 'x': radix = 16; break;
    case 'X': radix = 16; digits = base::upper_hex_digits; break;
    default: break;
    }
    std::string body;
    // An explicit precision of 0 leaves the value 0 without digits: %.0d writes nothing for it,
    // and %3.0d three blanks.
    if (!(f.has_prec && f.prec == 0 && mag == 0)) {
        char buffer[64];  // 64 binary digits at the most
        char* first = std::end(buffer);
        std::uint64_t m = mag;
        // The lowest digit comes first, so the buffer is filled from its end: 10 in binary yields
        // 0, 1, 0, 1 and reads 1010. Testing after the body gives the value 0 its one digit.
        do {
            *--first = digits[m % radix];
            m /= radix;
        } while (m != 0);
        body.assign(first, std::end(buffer));
    }
    int min_digits = f.has_prec ? f.prec : 0;
    // The 0 flag becomes a digit count, less the room for sign and prefix. %+06d of 42 asks for 5
    // digits and gives +00042; %#08x of 255 asks for 6 and gives 0x0000ff. A precision overrides
    // the flag, so %08.3d of 7 is 007 after five blanks.
    if (!f.has_prec && f.zero && f.has_width && !f.minus) {
        min_digits = f.width;
        if (negative || f.plus || f.space) --min_digits;
        if (f.sharp && (radix == 16 || radix == 2)) min_digits -= 2;
        else if (f.sharp && radix == 8) min_digits -= 1;
        if (verb == 'O') min_digits -= 2;
    }
    // one insertion: the zeros of a wide field would otherwise cost a copy each
    if (static_cast<int>(body.size()) < min_digits) body.insert(0, static_cast<std::size_t>(min_digits) - body.size(), '0');
    // The octal prefix is left out when the digits already start with 0: with %#o, 8 gives 010 and
    // 0 stays 0.
    std::string prefix;
    if (f.sharp) {
        if (radix == 16) prefix = verb == 'X' ? "0X" : "0x";
        else if (radix == 2) prefix = "0b";
        else if (radix == 8 && (body.empty() || body[0] != '0')) prefix = "0";
    }
    // %O carries its prefix with or without #, and it replaces the single 0 that # would have put
    // there: 8 becomes 0o10.
    if (verb == 'O') prefix = "0o";
    std::string s;
    if (negative) s = "-";
    else if (f.plus) s = "+";
    else if (f.space) s = " ";
    s += prefix + body;
    f.zero = false;  // the zeros, if any, are already in place
    pad(out, f, s);
}

void fmt_float(std::string& out, const directive& f, double v, char32_t verb) {
    // Without a precision %e and %f take 6, while %v and %g hand -1 to format_float. A precision
    // in the directive replaces either one.
    char fmtc = 'g';
    int prec = -1;
    switch (verb) {
    case 'v': fmtc = 'g'; break;
    case 'g': case 'G': fmtc = static_cast<char>(verb); break;
    case 'e': case 'E': case 'f': case 'F': fmtc = static_cast<char>(verb); prec = 6; break;
    default: break;
    }
    if (f.has_prec) prec = f.prec;
    std::string num = format_float(v, fmtc, prec);
    // Infinities and NaN are padded with blanks even under the 0 flag, since zeros before them
    // would not read as a number. With the space flag +Inf becomes " Inf", the blank taking the
    // place of the sign.
    if (num == "NaN" || num == "+Inf" || num == "-Inf") {
        directive g = f;
        g.zero = false;
        std::string s = num;
        if (num == "NaN" && (f.plus || f.space)) s = (f.plus ? "+" : " ") + num;
        else if (num == "+Inf" && !f.plus) s = f.space ? " Inf" : "+Inf";
        pad(out, g, s);
        return;
    }
    // The sign is split off so that zeros can go between it and the digits: %08.2f of -3.14159 has
    // "-" and "3.14", 5 characters, so three zeros fill the gap and the result is -0003.14.
    std::string sign, digits = num;
    if (!digits.empty() && digits[0] == '-') {
        sign = "-";
        digits.erase(0, 1);
    } else if (f.plus) {
        sign = "+";
    } else if (f.space) {
        sign = " ";
    }
    if (f.zero && f.has_width && !f.minus && static_cast<int>(sign.size() + digits.size()) < f.width) {
        out += sign;
        out.append(static_cast<std::size_t>(f.width) - sign.size() - digits.size(), '0');
        out += digits;
        return;
    }
    pad(out, f, sign + digits);
}

void fmt_string(std::string& out, const directive& f, const std::string& s, char32_t verb) {
    switch (verb) {
    case 'v': case 's':
        pad(out, f, truncate_runes(s, f));
        return;
    case 'q':
        // The cut comes before the quoting, so the precision counts characters of the operand, and
        // quotes or escapes are not cut in half.
        pad(out, f, base::quoted(truncate_runes(s, f)));
        return;
    case 'x': case 'X': {
        std::string t = s;
        // Here the precision counts bytes, not characters as for %s, because each byte is written
        // as its own pair of hex digits.
        if (f.has_prec && static_cast<std::size_t>(f.prec) < t.size()) t.resize(static_cast<std::size_t>(f.prec));
        std::string body;
        // For "hi", %x gives 6869, %#x gives 0x6869 with one prefix in front, "% x" gives 68 69,
        // and "%# x" gives 0x68 0x69 with a prefix on each byte.
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (f.space && i > 0) body += ' ';
            if (f.sharp && (f.space || i == 0)) body += verb == 'x' ? "0x" : "0X";
            base::append_hex(body, static_cast<unsigned char>(t[i]), 2, verb == 'X');
        }
        pad(out, f, body);
        return;
    }
    default:
        break;
    }
    bad_verb(out, verb, value::of_string(s));
}

void format_one(std::string& out, const directive& f, const value& v, char32_t verb) {
    switch (v.k) {
    case value::kind::missing:
    case value::kind::nil:
        if (verb == 'v') {
            pad(out, f, "<nil>");
            return;
        }
        bad_verb(out, verb, v);
        return;
    case value::kind::boolean:
        if (verb == 't' || verb == 'v') {
            pad(out, f, v.b ? "true" : "false");
            return;
        }
        bad_verb(out, verb, v);
        return;
    case value::kind::integer:
    case value::kind::unsigned_: {
        bool neg = v.k == value::kind::integer && v.i < 0;
        // The negation is done in unsigned arithmetic, which wraps: -5 gives 5, and the lowest
        // 64-bit integer gives 2^63, a value its signed type cannot hold.
        std::uint64_t mag = v.k == value::kind::integer
                                ? (neg ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v.i)
                                       : static_cast<std::uint64_t>(v.i))
                                : v.u;
        switch (verb) {
        case 'v': case 'd': case 'b': case 'o': case 'O': case 'x': case 'X': case 'c': case 'q': case 'U':
            fmt_integer(out, f, neg, mag, verb == 'v' ? 'd' : verb);
            return;
        default:
            bad_verb(out, verb, v);
            return;
        }
    }
    case value::kind::floating:
        switch (verb) {
        case 'v': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
            fmt_float(out, f, v.f, verb);
            return;
        default:
            bad_verb(out, verb, v);
            return;
        }
    case value::kind::string:
        fmt_string(out, f, v.s, verb);
        return;
    // A map writes the same text whatever the verb, and takes no padding.
    case value::kind::map:
        out += "map[]";
        return;
    }
}

// One run of printf: the format read from left to right, the operands taken in order.
class formatter {
public:
    // The format and the operands are referred to, not copied, so both must outlive run. run moves
    // the output away at its end, so one formatter serves one call.
    formatter(std::string_view format, const std::vector<value>& args) : format_(format), args_(args) {}

    std::string run() {
        while (pos_ < format_.size()) {
            // find gives npos when no % is left. Capping it at the size makes the literal tail an
            // ordinary append, after which the loop ends.
            const std::size_t percent = std::min(format_.find('%', pos_), format_.size());
            out_.append(format_.substr(pos_, percent - pos_));
            if (percent == format_.size()) break;
            pos_ = percent + 1;
            // This call may take operands for * before the verb gets its own: "%*d" with 5 and 42
            // reads 5 as the width, then prints 42 after three blanks.
            const directive f = parse_directive();
            if (pos_ >= format_.size()) {
                out_ += "%!(NOVERB)";
                break;
            }
            const base::utf8_char verb = base::decode_utf8(format_.substr(pos_));
            pos_ += verb.length;
            // %% is settled before the check for a missing operand, so it works when none are left
            // and takes none itself. Flags and widths in front of it have no effect.
            if (verb.code == '%') {
                out_ += '%';
                continue;
            }
            if (arg_ >= args_.size()) {
                out_ += "%!";
                base::append_utf8(out_, verb.code);
                out_ += "(MISSING)";
                continue;
            }
            format_one(out_, f, args_[arg_++], verb.code);
        }
        if (arg_ < args_.size()) append_extra();
        return std::move(out_);
    }

private:
    bool at(char c) const { return pos_ < format_.size() && format_[pos_] == c; }
    bool at_digit() const { return pos_ < format_.size() && base::is_digit(format_[pos_]); }

    // Flags, width and precision, up to the verb. A * takes the next operand; one that is no small
    // integer writes %!(BADWIDTH) or %!(BADPREC) and leaves the width or precision unset.
    directive parse_directive() {
        directive f;
        read_flags(f);
        if (at('*')) {
            ++pos_;
            const std::optional<int> width = star_operand();
            f.has_width = width.has_value();
            if (!width) out_ += "%!(BADWIDTH)";
            if (width) f.width = *width;
            // A minus sign in the format is read as a flag, so a negative width can come only from
            // a *. -6 means left-aligned in 6 characters. The bound in star_operand keeps the
            // negation from overflowing.
            if (width && f.width < 0) {
                f.width = -f.width;
                f.minus = true;
                f.zero = false;
            }
        } else if (at_digit()) {
            const std::optional<int> width = read_count();
            f.has_width = width.has_value();
            if (width) f.width = *width;
            else out_ += "%!(BADWIDTH)";
        }
        if (at('.')) {
            ++pos_;
            f.has_prec = true;
            if (at('*')) {
                ++pos_;
                const std::optional<int> prec = star_operand();
                // A negative * precision means no precision and leaves no note in the text; an
                // operand that is missing or unusable does leave one.
                if (!prec || *prec < 0) {
                    f.has_prec = false;
                    f.prec = 0;
                    if (!prec) out_ += "%!(BADPREC)";
                } else {
                    f.prec = *prec;
                }
            } else {
                const std::optional<int> prec = read_count();  // a "." without digits is a precision of 0
                if (prec) {
                    f.prec = *prec;
                } else {
                    f.has_prec = false;
                    out_ += "%!(BADPREC)";
                }
            }
        }
        return f;
    }

    void read_flags(directive& f) {
        for (; pos_ < format_.size(); ++pos_) {
            switch (format_[pos_]) {
            case '#': f.sharp = true; break;
            // Leading zeros of a width are taken here as flags: "%05d" sets zero, and read_count
            // then sees the 5. The order of 0 and - does not matter, for - wins either way.
            case '0': f.zero = !f.minus; break;
            case '+': f.plus = true; break;
            case '-':
                f.minus = true;
                f.zero = false;
                break;
            case ' ': f.space = true; break;
            default: return;
            }
        }
    }

    // The digits at pos_, every one of them taken; nothing when their value passes max_count.
    std::optional<int> read_count() {
        // Adding stops once the value passes the bound, so count stays below ten million and fits
        // an int. The digits after that are still skipped; otherwise they would be taken for the
        // verb.
        int count = 0;
        bool too_large = false;
        for (; at_digit(); ++pos_) {
            if (too_large) continue;
            count = count * 10 + (format_[pos_] - '0');
            too_large = count > max_count;
        }
        if (too_large) return std::nullopt;
        return count;
    }

    // The operand a * stands for, when it is an integer within ±max_count. Taken either way.
    std::optional<int> star_operand() {
        // The cursor moves before the operand is judged, so a bad one is not offered to the verb
        // again: "%*d" with "x" and 7 gives %!(BADWIDTH)7.
        if (arg_ >= args_.size()) return std::nullopt;
        const value& a = args_[arg_++];
        if (a.k == value::kind::integer && a.i >= -max_count && a.i <= max_count) return static_cast<int>(a.i);
        if (a.k == value::kind::unsigned_ && a.u <= static_cast<std::uint64_t>(max_count)) return static_cast<int>(a.u);
        return std::nullopt;
    }

    // The operands no directive took: %!(EXTRA int=1, string=a).
    void append_extra() {
        out_ += "%!(EXTRA ";
        for (std::size_t k = arg_; k < args_.size(); ++k) {
            if (k > arg_) out_ += ", ";
            append_operand(out_, args_[k]);
        }
        out_ += ')';
    }

    std::string_view format_;
    const std::vector<value>& args_;
    std::size_t pos_ = 0;  // in format_
    std::size_t arg_ = 0;  // the next operand
    std::string out_;
};

}  // namespace

std::string sprintf(std::string_view format, const std::vector<value>& args) { return formatter(format, args).run(); }

}  // namespace tally::tmpl::detail
