#include "base/quote.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tally::base {
namespace {

using namespace std::string_literals;

TEST(Quoted, EscapesWhatCouldBreakALine) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"/getTasks", R"("/getTasks")"},
        {"", R"("")"},
        {"a b~", R"("a b~")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\x", R"("C:\\x")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {"\x01\x1b\x1f", R"("\x01\x1b\x1f")"},
        {"a\0b"s, R"("a\x00b")"},
        {"\x7f", R"("\x7f")"},
        {"\x7f\x01", R"("\x7f\x01")"},
        {"a\nb\tc\r", R"("a\nb\tc\r")"},
        {"a\"\\\n\t\x01\x7f\xC3\xA9\xff\xE2\x80\xA8", "\"a\\\"\\\\\\n\\t\\x01\\x7f\xC3\xA9\\xff\\u2028\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.want) << c.want;
}

TEST(Quoted, BytesThatAreNotUtf8AreEscapedOneByOne) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"\xff", R"("\xff")"},
        {"\xfe\xff", R"("\xfe\xff")"},
        {"a\x80z", R"("a\x80z")"},                          // a lone continuation byte
        {"\xc0\xaf", R"("\xc0\xaf")"},                      // overlong "/"
        {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},              // overlong, three bytes
        {"\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},      // overlong, four bytes
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},              // the surrogate U+D800
        {"\xed\xbf\xbf", R"("\xed\xbf\xbf")"},              // the surrogate U+DFFF
        {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},      // above U+10FFFF
        {"\xe6\x97", R"("\xe6\x97")"},                      // cut short at the end
        {"\xe6\x97z\xe6\x97\xa5", "\"\\xe6\\x97z\xe6\x97\xa5\""},  // cut short, then a good one
        {"\xc3", R"("\xc3")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.want) << c.want;
}

TEST(Quoted, CharactersThatAreNotPrintable) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"\u00a0", R"("\u00a0")"},             // no-break space (Zs)
        {"\u2028", R"("\u2028")"},             // line separator (Zl)
        {"\u2029", R"("\u2029")"},             // paragraph separator (Zp)
        {"\u200b", R"("\u200b")"},             // zero width space (Cf)
        {"\ufeff", R"("\ufeff")"},             // byte order mark (Cf)
        {"\u00ad", R"("\u00ad")"},             // soft hyphen (Cf)
        {"\u0085", R"("\u0085")"},             // a C1 control
        {"\u3000", R"("\u3000")"},             // ideographic space
        {"\ue000", R"("\ue000")"},             // private use
        {"\xcd\xb8", R"("\u0378")"},           // unassigned
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag (Cf)
        {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // a noncharacter
        {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // plane 15 private use
    };
    for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.want) << c.want;
}

TEST(Quoted, PrintableCharactersOutsideAsciiStayAsTheyAre) {
    for (std::string s : {"é", "日本", "Ελληνικά", "e\u0301", "\U0001F600", "\ufffd", "\u20ac", "\u4e00\u9fff",
                          "\uac00", "\U00020000", "\u00bf\u00a1"}) {
        EXPECT_EQ(quoted(s), "\"" + s + "\"") << s;
    }
}

// The template language quotes a character between single quotes: only that quote gets a backslash.
TEST(Quoted, AnotherDelimiterIsEscapedInsteadOfTheDoubleQuote) {
    EXPECT_EQ(quoted("'", '\''), R"('\'')");
    EXPECT_EQ(quoted("\"", '\''), R"('"')");
    EXPECT_EQ(quoted("\\", '\''), R"('\\')");
    EXPECT_EQ(quoted("\n\xff", '\''), R"('\n\xff')");
}

// The request dump's form: the same escapes as the quoted path, but a double quote stays, since no
// quotes stand around the text.
TEST(Escaped, TheQuotedFormWithoutQuotes) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"/getTasks?x=1", "/getTasks?x=1"},
        {"/a\x9b" "b", R"(/a\x9bb)"},       // a bare C1 byte: not UTF-8
        {"/a\u009b[2J", R"(/a\u009b[2J)"},  // CSI as a character
        {"\x1b[31mred", R"(\x1b[31mred)"},
        {"a\xff\x80z", R"(a\xff\x80z)"},
        {"tab\there", R"(tab\there)"},
        {"C:\\x9b", R"(C:\\x9b)"},        // the text, not the byte: the backslash is escaped
        {"caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c"},
        {"a\0b"s, R"(a\x00b)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped(c.in), c.want) << c.want;
        EXPECT_EQ("\"" + escaped(c.in) + "\"", quoted(c.in)) << c.want;
    }
    EXPECT_EQ(escaped(R"(W/"v1", "v2")"), R"(W/"v1", "v2")");
}

}  // namespace
}  // namespace tally::base
