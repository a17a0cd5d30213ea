/*
 * Pins down reading and writing UTF-8 one character at a time: decoding from the front and from
 * the back, encoding, counting and cutting. One rule runs through the reading tests: a byte that
 * belongs to no well-formed sequence stands as a character of its own, one byte long. Counting and
 * cutting are held to that rule too, so their results on broken text agree with the decoder's.
 */
#include "base/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tally::base {
namespace {

using namespace std::string_literals;

// Most rows sit at the edges of a length: 0x7f is the last one-byte code and 0x80 the first of
// two, 0x7ff and 0x800 part two from three, and 0x10000 starts four. Where a z or x follows, it
// must not be counted in the length.
TEST(DecodeUtf8, WellFormedSequencesOfEachLength) {
    const struct {
        std::string in;
        char32_t code;
        std::size_t length;
    } cases[] = {
        {"A", U'A', 1},
        {"\0x"s, 0, 1},
        {"\x7f", 0x7f, 1},
        {"\xc2\x80", 0x80, 2},
        {"\xc3\xa9z", 0xe9, 2},
        {"\xdf\xbf", 0x7ff, 2},
        {"\xe0\xa0\x80", 0x800, 3},
        {"\xed\x9f\xbf", 0xd7ff, 3},  // the last code point before the surrogates
        {"\xee\x80\x80", 0xe000, 3},
        {"\xef\xbf\xbd", 0xfffd, 3},
        {"\xf0\x90\x80\x80", 0x10000, 4},
        {"\xf4\x8f\xbf\xbf", 0x10ffff, 4},
    };
    for (const auto& c : cases) {
        const utf8_char got = decode_utf8(c.in);
        // U+FFFD written out properly is valid with length 3, so only this flag, not the code,
        // tells it from a decoding error.
        EXPECT_TRUE(got.valid) << c.in;
        EXPECT_EQ(got.code, c.code) << c.in;
        EXPECT_EQ(got.length, c.length) << c.in;
    }
}

// Each of these takes one byte and reads as U+FFFD, so the good bytes after it are read on their own.
TEST(DecodeUtf8, IllFormedBytesTakeOneByteEach) {
    // Besides stray and cut-short bytes, these are values in too long a form, surrogates and codes
    // past 0x10ffff. E0 9F BF, for one, would come to 0x7ff, which fits in two bytes.
    for (std::string in : {"\x80", "\xbf", "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xe0\x9f\xbf", "\xed\xa0\x80",
                           "\xed\xbf\xbf", "\xf0\x80\x80\xaf", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
                           "\xff", "\xe6\x97", "\xe6\x97z", "\xc3", "\xf0\x9f\x98"}) {
        const utf8_char got = decode_utf8(in);
        EXPECT_FALSE(got.valid) << testing::PrintToString(in);
        EXPECT_EQ(got.code, replacement_character);
        EXPECT_EQ(got.length, 1u);
    }
    // Empty input gives length 0, so a loop that steps by the length must check for the end
    // itself.
    EXPECT_EQ(decode_utf8("").length, 0u);
}

TEST(DecodeLastUtf8, TakesTheWholeLastSequenceOrOneStrayByte) {
    const struct {
        std::string in;
        char32_t code;
        std::size_t length;
        bool valid;
    } cases[] = {
        {"ab", U'b', 1, true},
        {"a\xc3\xa9", 0xe9, 2, true},
        {"\xe6\x97\xa5", 0x65e5, 3, true},
        {"x\xf0\x9f\x98\x80", 0x1f600, 4, true},
        {"a\xa9", replacement_character, 1, false},              // a continuation byte without its lead
        {"\xe6\x97", replacement_character, 1, false},           // cut short
        {"\xf0\x9f\x98\x80\x80", replacement_character, 1, false},  // one continuation byte too many
    };
    // In the last row the first four bytes form a whole character, but it ends one byte before the
    // text does, so only the final byte is taken.
    for (const auto& c : cases) {
        const utf8_char got = decode_last_utf8(c.in);
        EXPECT_EQ(got.code, c.code) << testing::PrintToString(c.in);
        EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.in);
        EXPECT_EQ(got.valid, c.valid) << testing::PrintToString(c.in);
    }
}

TEST(AppendUtf8, EncodesScalarValuesAndReplacesTheRest) {
    const struct {
        char32_t code;
        std::string want;
    } cases[] = {
        {U'A', "A"},           {0x7ff, "\xdf\xbf"}, {0x800, "\xe0\xa0\x80"}, {0xffff, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"}, {0x10ffff, "\xf4\x8f\xbf\xbf"},
        {0xd800, "\xef\xbf\xbd"},  // a surrogate
        {0x110000, "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        // The leading "<" shows that the call adds to the string and keeps what was there.
        std::string out = "<";
        append_utf8(out, c.code);
        EXPECT_EQ(out, "<" + c.want) << static_cast<unsigned>(c.code);
    }
}

TEST(Utf8Length, CountsCharactersAndStrayBytes) {
    EXPECT_EQ(utf8_length(""), 0u);
    EXPECT_EQ(utf8_length("GET"), 3u);
    // The micro sign takes two bytes, so these 7 bytes count as 6 characters.
    EXPECT_EQ(utf8_length("15.3\u00b5s"), 6u);
    EXPECT_EQ(utf8_length("日本"), 2u);
    EXPECT_EQ(utf8_length("\U0001F600"), 1u);
    EXPECT_EQ(utf8_length("\xe6\x97z"), 3u);  // two stray bytes and a letter
}

TEST(Utf8Prefix, NeverCutsACharacterInTwo) {
    // The limit counts characters, not bytes: 2 keeps six bytes here, and a limit past the end
    // gives the whole text.
    EXPECT_EQ(utf8_prefix("日本語", 2), "日本");
    EXPECT_EQ(utf8_prefix("日本語", 0), "");
    EXPECT_EQ(utf8_prefix("ab", 5), "ab");
    // Each stray byte uses up one of the three, which leaves room for just the a.
    EXPECT_EQ(utf8_prefix("\xff\xfe" "abc", 3), "\xff\xfe" "a");
    EXPECT_EQ(utf8_prefix("\xe6\x97", 1), "\xe6");  // a cut-short sequence is two stray bytes
}

}  // namespace
}  // namespace tally::base
