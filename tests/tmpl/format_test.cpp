// The pieces under the template functions: printf's verbs, float texts, literal quoting, and the
// escaping functions on their own.
#include <gtest/gtest.h>

#include "tmpl/escapers.hpp"
#include "tmpl/format.hpp"
#include "tmpl/strconv.hpp"

namespace tally::tmpl::detail {
namespace {

// Compares the formatter, the literal parsers and the escaping functions with exact expected
// texts, calling them directly instead of through a parsed template. Printf cases pass a list of
// values to sprintf, which reports a bad directive inside its output as a %!... marker. The number
// parsers and unquote give a result that tests false on bad input, so a parsed 0.0 stays distinct
// from a failure. The filters among the escapers return a string even when they refuse their
// input, with ZgotmplZ in its place. The tests share no state and can run in any order.
TEST(Printf, VerbsFlagsWidthsAndPrecisions) {
    // The string is five characters in six bytes, so it shows that widths and precisions count
    // characters: %7s adds two spaces, and %.2s keeps the h and the whole two-byte letter after
    // it.
    value i = value::of_int(42), neg = value::of_int(-42), s = value::of_string("h\xC3\xA9llo"), f = value::of_float(3.14159);
    struct {
        const char* format;
        // Operands are taken left to right, and a * takes one before the verb does: %*d with 4 and
        // 42 gives 42 padded to four columns.
        std::vector<value> args;
        const char* out;
    } cases[] = {
        {"%d|%5d|%-5d|%05d|%+d|% d", {i, i, i, i, i, i}, "42|   42|42   |00042|+42| 42"},
        {"%d|%05d|%x|%X|%#x|%o|%#o|%O|%b|%#b", {neg, neg, i, i, i, i, i, i, i, i}, "-42|-0042|2a|2A|0x2a|52|052|0o52|101010|0b101010"},
        {"%c|%q|%U|%#U|%.3d|%.0d", {i, i, i, value::of_int(0xe9), i, value::of_int(0)}, "*|'*'|U+002A|U+00E9 '\xC3\xA9'|042|"},
        {"%s|%7s|%-7s|%.2s|%q|%x|% X|%v", {s, s, s, s, s, value::of_string("ab"), value::of_string("ab"), s},
         "h\xC3\xA9llo|  h\xC3\xA9llo|h\xC3\xA9llo  |h\xC3\xA9|\"h\xC3\xA9llo\"|6162|61 62|h\xC3\xA9llo"},
        {"%f|%.2f|%e|%E|%g|%8.3f|%-8.1f|%+.1f|%08.2f|%v", {f, f, f, f, f, f, f, f, f, f},
         "3.141590|3.14|3.141590e+00|3.141590E+00|3.14159|   3.142|3.1     |+3.1|00003.14|3.14159"},
        {"%g|%g|%g|%.3g|%v", {value::of_float(1e21), value::of_float(1e-5), value::of_float(100000), value::of_float(1234.5678), value::of_float(-0.0)},
         "1e+21|1e-05|100000|1.23e+03|-0"},
        {"%t|%v|%5t", {value::of_bool(true), value::of_bool(false), value::of_bool(true)}, "true|false| true"},
        {"%v|%d|%s", {value::nil(), value::nil(), value::data()}, "<nil>|%!d(<nil>)|map[]"},
        {"100%%|%*d|%-*d|%.*f", {value::of_int(4), i, value::of_int(4), i, value::of_int(1), f}, "100%|  42|42  |3.1"},
        // operands that do not suit, run short, or are left over
        {"%d|%s|%t|%e", {s, i, i, s}, "%!d(string=h\xC3\xA9llo)|%!s(int=42)|%!t(int=42)|%!e(string=h\xC3\xA9llo)"},
        {"%d %d", {i}, "42 %!d(MISSING)"},
        {"%d", {i, s, value::nil()}, "42%!(EXTRA string=h\xC3\xA9llo, <nil>)"},
        {"%", {}, "%!(NOVERB)"},
        {"%z", {i}, "%!z(int=42)"},
        {"%d", {value::of_uint(255, true)}, "255"},
        {"%s", {value::of_uint(104, true)}, "%!s(uint8=104)"},
    };
    for (const auto& c : cases) EXPECT_EQ(sprintf(c.format, c.args), c.out) << c.format;
}

// A width or precision past 999,999 is a bad directive however it is spelled: it shows as
// %!(BADWIDTH) or %!(BADPREC) and the verb goes on without it, as with an unusable * operand. The
// first case is the one the template fuzz target found: the zeros are flags, the rest passes 64 bits.
TEST(Printf, WidthsAndPrecisionsAreBoundedWhateverTheirSpelling) {
    value i = value::of_int(42), neg = value::of_int(-42), f = value::of_float(3.14159), s = value::of_string("ab");
    // The flags outlive a rejected width: the first row still applies its space flag and prints "
    // 2a" after the marker. When both numbers are too large, the width's marker comes before the
    // precision's.
    struct {
        const char* format;
        std::vector<value> args;
        const char* out;
    } cases[] = {
        {"% 0000000000000000000000073709551615x", {i}, "%!(BADWIDTH) 2a"},
        {"%1000000d|%-1000000s|%01000000d", {i, s, neg}, "%!(BADWIDTH)42|%!(BADWIDTH)ab|%!(BADWIDTH)-42"},
        {"%18446744073709551616d", {i}, "%!(BADWIDTH)42"},
        {"%.1000000d|%.0000000000000000000001000000s", {i, s}, "%!(BADPREC)42|%!(BADPREC)ab"},
        {"%.99999999999999999999999f", {f}, "%!(BADPREC)3.141590"},
        {"%1000000.1000000f", {f}, "%!(BADWIDTH)%!(BADPREC)3.141590"},
        {"%*d|%.*d", {value::of_int(1000000), i, value::of_int(-1000000), i}, "%!(BADWIDTH)42|%!(BADPREC)42"},
        {"%*d", {value::of_uint(1000000), i}, "%!(BADWIDTH)42"},
        {"%0005d|%.0003d", {i, i}, "00042|042"},  // leading zeros below the bound change nothing
    };
    for (const auto& c : cases) EXPECT_EQ(sprintf(c.format, c.args), c.out) << c.format;

    // the bound itself is still a width: every way of padding fills exactly 999,999 characters
    const struct {
        const char* format;
        std::vector<value> args;
        // Expected in the middle of the output, at index 499,999, which is padding on whichever
        // side the number stands.
        char fill;
        // Empty for the left-aligned row, whose digits are at the front; ends_with accepts an
        // empty tail for any string.
        const char* tail;
    } widest[] = {
        {"%999999d", {i}, ' ', "42"},
        {"%-999999d", {i}, ' ', ""},
        {"%0999999d", {neg}, '0', "42"},
        {"%.999999d", {i}, '0', "42"},
        {"%.00999999x", {i}, '0', "2a"},
        {"%*d", {value::of_int(999999), i}, ' ', "42"},
        {"%0999999.2f", {f}, '0', "3.14"},
    };
    for (const auto& c : widest) {
        const std::string out = sprintf(c.format, c.args);
        // A sign counts towards the width, so the row for -42 also comes to 999,999 characters.
        // EXPECT goes on after a mismatch, and the index below stays valid even for an empty
        // string, where it reads the terminating null.
        EXPECT_EQ(out.size(), 999999u) << c.format;
        EXPECT_TRUE(out.ends_with(c.tail)) << c.format;
        EXPECT_EQ(out[out.size() / 2], c.fill) << c.format;
    }
}

TEST(Strconv, NumbersFollowTheLiteralSyntax) {
    // An underscore may follow a base prefix or stand between digits, but not lead, trail or
    // double, as the list of bad texts shows.
    EXPECT_EQ(parse_int("0x_1F"), 31);
    EXPECT_EQ(parse_int("-0b1_01"), -5);
    EXPECT_EQ(parse_int("0o17"), 15);
    // A bare leading zero means octal: 1 * 8 + 7 = 15. That is why "08" is refused below.
    EXPECT_EQ(parse_int("017"), 15);
    // The magnitude 2^63 fits only with the minus sign; the next line refuses the same digits
    // without it.
    EXPECT_EQ(parse_int("-9223372036854775808"), INT64_MIN);
    EXPECT_FALSE(parse_int("9223372036854775808"));
    EXPECT_EQ(parse_uint("18446744073709551615"), UINT64_MAX);
    EXPECT_FALSE(parse_uint("18446744073709551616"));
    for (const char* bad : {"", "_1", "1_", "1__0", "0x", "08", "0b2", "+", "1_000_"}) EXPECT_FALSE(parse_int(bad)) << bad;
    EXPECT_EQ(parse_float("1_000.5"), 1000.5);
    // The hexadecimal mantissa 1.8 is 1.5, and p1 doubles it to 3. Without a p exponent, "0x1.8"
    // is refused below.
    EXPECT_EQ(parse_float("0x1.8p1"), 3.0);
    EXPECT_EQ(parse_float(".5e1"), 5.0);
    EXPECT_EQ(parse_float("1e-400"), 0.0);  // underflow is not an error, overflow is
    for (const char* bad : {"1e400", "0x1.8", "1e", "1._5", "inf", "nan", "1.5x"}) EXPECT_FALSE(parse_float(bad)) << bad;
}

TEST(Strconv, QuotingAndUnquoting) {
    // The expected text is split before AA because a C++ \x escape takes as many hex digits as
    // follow, and would swallow both letters.
    EXPECT_EQ(unquote("\"a\\tb\\\"\\\\\\u00e9\\x41\\101\\U0001F600\""), "a\tb\"\\\xC3\xA9" "AA\xF0\x9F\x98\x80");
    // In a raw literal the backslash and n stay two characters, while a carriage return is
    // dropped.
    EXPECT_EQ(unquote("`a\\n\r\n`"), "a\\n\n");
    EXPECT_EQ(unquote("\"\\xff\""), std::string(1, '\xff'));  // \x gives a byte, not a character
    EXPECT_EQ(unquote("\"\xff\""), "\xEF\xBF\xBD");           // an invalid byte reads as U+FFFD
    // In order: a single quote escaped inside double quotes, a digit that is not octal, too few
    // hex digits, no closing quote, the wrong kind of quote, and a surrogate code point.
    for (const char* bad : {"\"\\'\"", "\"\\8\"", "\"\\u12\"", "\"a", "'a'", "\"\\uDFFF\""}) EXPECT_FALSE(unquote(bad)) << bad;
    EXPECT_EQ(quote_rune('\''), "'\\''");
}

TEST(Escapers, EachContextsFunction) {
    // The null is appended to a std::string because a C string would end at it; it comes out as
    // U+FFFD.
    EXPECT_EQ(html_escape(std::string("<a href=\"x\">&'+") + '\0'), "&lt;a href=&#34;x&#34;&gt;&amp;&#39;&#43;\xEF\xBF\xBD");
    EXPECT_EQ(html_nospace_escape("a b=c`\t"), "a&#32;b&#61;c&#96;&#9;");
    // HTML skips blanks after an attribute's equals sign, so an empty unquoted value would take
    // the next attribute as its text. A filler word prevents that.
    EXPECT_EQ(html_nospace_escape(""), "ZgotmplZ");
    EXPECT_EQ(html_name_filter("Title"), "title");
    for (const char* bad : {"", "onclick", "href", "style", "a-b", "x y"}) EXPECT_EQ(html_name_filter(bad), "ZgotmplZ") << bad;
    EXPECT_EQ(url_filter("javascript:alert(1)"), "#ZgotmplZ");
    // Neither a leading space nor capital letters hide the scheme.
    EXPECT_EQ(url_filter(" JavaScript:x"), "#ZgotmplZ");
    EXPECT_EQ(url_filter("HTTPS://x"), "HTTPS://x");
    EXPECT_EQ(url_filter("/a:b"), "/a:b");  // a slash before the colon: a path, not a scheme
    // Normalizing keeps the URL's structure and its valid escapes, so %41 stays, but the % of %zz
    // becomes %25. url_escape below treats its input as one component and encodes even the % of
    // %41.
    EXPECT_EQ(url_normalize("/a b/%41%zz?q=1&r=\xC3\xA9"), "/a%20b/%41%25zz?q=1&r=%c3%a9");
    EXPECT_EQ(url_escape("a b&c=d/e?%41"), "a%20b%26c%3dd%2fe%3f%2541");
    // The candidates are judged one by one between commas; the second is refused for the space
    // inside its URL.
    EXPECT_EQ(srcset_escape("a.png 1x, /b c.png 2x, javascript:x 3x"), "a.png 1x,#ZgotmplZ,#ZgotmplZ");
    EXPECT_EQ(js_string_escape("a'\"\\/<>&+`\n\x01\xE2\x80\xA8"),
              "a\\u0027\\u0022\\\\\\/\\u003c\\u003e\\u0026\\u002b\\u0060\\n\\u0001\\u2028");
    EXPECT_EQ(js_regexp_escape("a.b*(c)"), "a\\.b\\*\\(c\\)");
    // An empty pattern would leave //, which starts a comment in JavaScript.
    EXPECT_EQ(js_regexp_escape(""), "(?:)");
    EXPECT_EQ(js_value_escape({value::of_string("</script>\"&\n\xff")}), "\"\\u003c/script\\u003e\\\"\\u0026\\n\\ufffd\"");
    // The spaces keep a bare number or word from joining its neighbour, as return and 42 would
    // become return42.
    EXPECT_EQ(js_value_escape({value::of_int(42)}), " 42 ");
    EXPECT_EQ(js_value_escape({value::nil()}), " null ");
    EXPECT_EQ(js_value_escape({value::of_bool(true)}), " true ");
    EXPECT_EQ(js_value_escape({value::of_float(1e-7)}), " 1e-7 ");
    EXPECT_EQ(js_value_escape({value::of_float(0.5)}), " 0.5 ");
    EXPECT_EQ(js_value_escape({value::data()}), "{}");
    // A space ends a CSS escape where the next character could be read as a hex digit: after \22
    // because b follows, and after \3e because the text ends there. \2f needs none before s.
    EXPECT_EQ(css_escape("a\"b</style>"), "a\\22 b\\3c\\2fstyle\\3e ");
    EXPECT_EQ(css_value_filter("red"), "red");
    EXPECT_EQ(css_value_filter("#f00 1px"), "#f00 1px");
    // The second text spells the x of expression as \78, so the check has to look at the decoded
    // value.
    for (const char* bad : {"expression(x)", "e\\78pression", "a;b", "x<y", "a--b", "url(x)", "-moz-binding:x"})
        EXPECT_EQ(css_value_filter(bad), "ZgotmplZ") << bad;
    // The space after \41 ends the escape and is consumed with it.
    EXPECT_EQ(decode_css("\\41 B\\\"\\\\"), "AB\"\\");
    // &amp is recognized without its semicolon, an unknown name stays as written, and the null
    // reference becomes U+FFFD.
    EXPECT_EQ(unescape_html("&quot;&#34;&#x22;&amp&lt;&unknown;&#0;"), "\"\"\"&<&unknown;\xEF\xBF\xBD");
    EXPECT_EQ(text_js_escape("a'\"<=\x01\xC2\xA0\xC3\xA9"), "a\\'\\\"\\u003C\\u003D\\u0001\\u00A0\xC3\xA9");
    EXPECT_EQ(query_escape("a b&~"), "a+b%26~");
}

}  // namespace
}  // namespace tally::tmpl::detail
