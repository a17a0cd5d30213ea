// The small text rules: ASCII case, hex digits, Unicode white space, HTML and percent escaping.
#include <string>

#include <gtest/gtest.h>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "base/html_escape.hpp"
#include "base/percent_encode.hpp"
#include "base/white_space.hpp"

namespace tally::base {
namespace {

using namespace std::string_literals;

TEST(Ascii, CaseFoldsLettersOnly) {
    // The characters @, [, ` and { stand right beside the letter ranges in ASCII, so a range bound
    // off by one would change one of them.
    EXPECT_EQ(to_lower("Content-TYPE: X/Y@[`{"), "content-type: x/y@[`{");
    EXPECT_EQ(to_upper("script!az"), "SCRIPT!AZ");
    EXPECT_EQ(to_lower("\xc3\x89"), "\xc3\x89");  // bytes outside ASCII keep their case
    EXPECT_TRUE(iequals("Transfer-Encoding", "transfer-encoding"));
    // The last letter differs only in case; the trailing space is what makes these unequal.
    EXPECT_FALSE(iequals("chunked", "chunkeD "));
    EXPECT_FALSE(iequals("@", "`"));  // 0x40 and 0x60 differ by the case bit but are no letters
    EXPECT_TRUE(istarts_with("BYTES=0-1", "bytes="));
    // A text shorter than the prefix is no match, even though all of it agrees with the prefix's
    // start.
    EXPECT_FALSE(istarts_with("byte", "bytes="));
}

TEST(Hex, ValuesOfBothCasesAndNothingElse) {
    const std::string digits = "0123456789abcdefABCDEF";
    for (char c : digits) EXPECT_TRUE(is_hex_digit(c)) << c;
    EXPECT_EQ(hex_value('0'), 0);
    EXPECT_EQ(hex_value('9'), 9);
    EXPECT_EQ(hex_value('a'), 10);
    EXPECT_EQ(hex_value('F'), 15);
    // Mostly the direct neighbours of the three digit ranges, such as / and : around 0 to 9; \xff
    // is a negative value where char is signed.
    for (char c : "gG/:@`-x \xff"s) EXPECT_EQ(hex_value(c), -1) << c;
    std::string out;
    // The third argument is the width to pad to with zeros, so 0x0a gives "0a" and 0x1f600 at
    // width 8 gives "0001f600"; the fourth asks for upper case. Each call adds to what out already
    // holds.
    append_hex(out, 0x0a, 2);
    append_hex(out, 0xbeef, 4, true);
    append_hex(out, 0x1f600, 8);
    EXPECT_EQ(out, "0aBEEF0001f600");
}

TEST(UnicodeSpace, TheWhiteSpacePropertyAndNothingElse) {
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t{0x85}, char32_t{0xa0}, char32_t{0x1680},
                       char32_t{0x2000}, char32_t{0x200a}, char32_t{0x2028}, char32_t{0x2029}, char32_t{0x202f},
                       char32_t{0x205f}, char32_t{0x3000}})
        EXPECT_TRUE(is_unicode_space(c)) << static_cast<unsigned>(c);
    // 0x1fff and 0x200b lie just outside the run 0x2000 to 0x200a, whose two ends are accepted
    // above.
    for (char32_t c : {char32_t{0}, char32_t{0x1c}, char32_t{0x1f}, U'x', char32_t{0x180e}, char32_t{0x200b},
                       char32_t{0x2060}, char32_t{0xfeff}, char32_t{0x1fff}, char32_t{0x200c}})
        EXPECT_FALSE(is_unicode_space(c)) << static_cast<unsigned>(c);
}

// White space can be several bytes long, so trimming goes by whole characters: U+00A0 is the bytes
// C2 A0, and a lone C2 stays. A text of nothing but white space comes out empty from all three
// functions.
TEST(UnicodeSpace, TrimsBothEndsButNotInside) {
    const struct {
        std::string in, both, leading, trailing;
    } cases[] = {
        {" \t10.0.0.1\r\n", "10.0.0.1", "10.0.0.1\r\n", " \t10.0.0.1"},
        {"\u00a0a b\u3000", "a b", "a b\u3000", "\u00a0a b"},
        {"\u2028\u205f\u1680", "", "", ""},
        {"\xff ", "\xff", "\xff ", "\xff"},  // a stray byte is no space
        {"\xc2", "\xc2", "\xc2", "\xc2"},    // nor is the lead of a no-break space cut short
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        // PrintToString makes control and stray bytes in the input readable in a failure message.
        EXPECT_EQ(trim_unicode_space(c.in), c.both) << testing::PrintToString(c.in);
        EXPECT_EQ(trim_leading_unicode_space(c.in), c.leading) << testing::PrintToString(c.in);
        EXPECT_EQ(trim_trailing_unicode_space(c.in), c.trailing) << testing::PrintToString(c.in);
    }
}

TEST(EscapeHtml, TheFiveSpecialsAndNul) {
    // The ampersand in the input becomes &amp; once, and the ampersands that the other escapes
    // bring in are not escaped again.
    EXPECT_EQ(escape_html(R"(<a href="x?a=1&b='2'">)"), "&lt;a href=&#34;x?a=1&amp;b=&#39;2&#39;&#34;&gt;");
    // NUL becomes U+FFFD, the bytes EF BF BD. The expected literal is split because a b directly
    // after \xbd would be read as another hex digit.
    EXPECT_EQ(escape_html("a\0b"s), "a\xef\xbf\xbd" "b");
    EXPECT_EQ(escape_html("plain é +"), "plain é +");
}

TEST(PercentEncode, EveryByteThePredicateRefusesInUpperCaseHex) {
    // The predicate names the bytes to keep. It takes an unsigned char, so \xff reaches it as 255.
    auto letters_only = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
    EXPECT_EQ(percent_encode("ab c/\xff\n", letters_only), "ab%20c%2F%FF%0A");
    EXPECT_EQ(percent_encode("", letters_only), "");
}

}  // namespace
}  // namespace tally::base
