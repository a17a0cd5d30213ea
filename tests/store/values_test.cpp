// The pure halves of column values: date texts and counts, and the conversions of fetched values
// into integers and texts (the text of a real and quoting are base/'s, tested there).

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "store/convert.hpp"
#include "store/point_in_time.hpp"

namespace tally::store {
namespace {

using namespace std::string_literals;

// Sends a stored text through parsing and formatting; nullopt stands for a text that was not
// accepted, so both tables below can use it.
std::optional<std::string> parsed(const char* text) {
    auto point = parse_date_text(text);
    if (!point) return std::nullopt;
    return rfc3339(*point);
}

// The rows cover what gets normalized: missing times and seconds become zero, a one-digit hour is
// padded, and a fraction loses its trailing zeros (.500 gives .5) and its tenth digit. A zero
// offset is written as Z, and a Z after another offset is dropped.
TEST(DateText, FormsRewriteToRfc3339) {
    const struct {
        const char* stored;
        const char* want;
    } cases[] = {
        {"2023-05-16 10:00", "2023-05-16T10:00:00Z"},
        {"2023-05-16T10:00", "2023-05-16T10:00:00Z"},
        {"2023-05-16T10:00:00.500+02:00", "2023-05-16T10:00:00.5+02:00"},
        {"2023-05-16 10:00:00Z", "2023-05-16T10:00:00Z"},
        {"2023-05-16 10:00Z", "2023-05-16T10:00:00Z"},
        {"2023-05-16", "2023-05-16T00:00:00Z"},
        {"2023-05-16Z", "2023-05-16T00:00:00Z"},
        {"2023-05-16 9:05:07", "2023-05-16T09:05:07Z"},
        {"2023-05-16 10:00:00,25", "2023-05-16T10:00:00.25Z"},
        {"2023-05-16 10:00:00.1234567891", "2023-05-16T10:00:00.123456789Z"},
        {"2023-05-16 10:00:00.000", "2023-05-16T10:00:00Z"},
        {"2023-05-16 10:00:00+00:00", "2023-05-16T10:00:00Z"},
        {"2023-05-16 10:00:00-00:00", "2023-05-16T10:00:00Z"},
        {"2023-05-16 10:00:00-05:30", "2023-05-16T10:00:00-05:30"},
        {"2023-05-16T23:59:59.999999999+23:59Z", "2023-05-16T23:59:59.999999999+23:59"},
        {"2024-02-29", "2024-02-29T00:00:00Z"},
        {"2000-02-29", "2000-02-29T00:00:00Z"},
        {"0001-01-01 00:00:00", "0001-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59", "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.stored), std::optional<std::string>(c.want)) << c.stored;
}

// The whole text has to match, so a leading or trailing space is enough to refuse it. An offset
// needs seconds before it: 10:00+02:00 fails where 10:00:00+02:00 passes. 1900 is no leap year,
// while 2000 in the table above is.
TEST(DateText, TextsOutOfFormOrRangeMatchNothing) {
    const char* cases[] = {
        "yesterday", "", "2023-02-29", "1900-02-29", "2023-02-30", "2023-13-01", "2023-00-10", "2023-05-00",
        "2023-05-16 24:00", "2023-05-16 10:60", "2023-05-16 10:00:60", "2023-05-16 10:00+02:00",
        "2023-05-16 10:00:00.", "2023-05-16 10:00:00ZZ", "2023-05-16t10:00", "2023-5-16", "2023-05-16 ",
        "2023-05-16 100:00", "2023-05-16 10:0", "2023-05-16 10:00:00+2:00", "2023-05-16 10:00:00+24:00",
        "2023-05-16 10:00:00 +02:00", " 2023-05-16", "2023-05-16  10:00",
    };
    // The quotes in the message make the empty text and stray spaces visible.
    for (const char* text : cases) EXPECT_EQ(parsed(text), std::nullopt) << '"' << text << '"';
}

TEST(DateText, OffsetKeepsTheSameInstant) {
    const auto with_offset = parse_date_text("2023-05-16T12:00:00+02:00");
    const auto in_utc = parse_date_text("2023-05-16 10:00:00");
    ASSERT_TRUE(with_offset && in_utc);
    // 12:00 at +02:00 is 10:00 in UTC, so both hold the same seconds; the offset is kept beside
    // the instant and does not shift it.
    EXPECT_EQ(with_offset->seconds, in_utc->seconds);
    EXPECT_EQ(with_offset->offset_seconds, 7200);
    EXPECT_EQ(in_utc->seconds, 1684231200);
}

// The size of the number picks the unit. 1,000,000,000,001 is past the bound and is read as
// 1,000,000,000 seconds and 1 millisecond. Its negative rounds down to -1,000,000,001 seconds plus
// 999 milliseconds, so the fraction stays positive.
TEST(DateInteger, SecondsUpToTenToTheTwelveThenMilliseconds) {
    const struct {
        std::int64_t stored;
        const char* want;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {1684231200, "2023-05-16T10:00:00Z"},
        {1684231200000, "2023-05-16T10:00:00Z"},
        {1684231200500, "2023-05-16T10:00:00.5Z"},
        {1'000'000'000'000, "33658-09-27T01:46:40Z"},  // the bound itself still counts seconds
        {1'000'000'000'001, "2001-09-09T01:46:40.001Z"},
        {-1'000'000'000'001, "1938-04-24T22:13:19.999Z"},
        {-62135596800, "0001-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(rfc3339(from_unix_integer(c.stored)), c.want) << c.stored;
    // the extremes must not overflow on the way
    EXPECT_EQ(from_unix_integer(INT64_MIN).nanoseconds, 192'000'000);
    // INT64_MAX ends in 807, which leaves 807 milliseconds. INT64_MIN ends in 808 below zero, and
    // rounding its seconds down leaves 1000 - 808 = 192.
    EXPECT_EQ(from_unix_integer(INT64_MAX).nanoseconds, 807'000'000);
}

// What a fetched value gives in an integer and in a text destination; a failure is its text.
struct conversion_case {
    // The type of the initializer picks the kind, so 3.0 is a real and "42"s a text. The s suffix
    // also keeps the full length, which makes "4\0"s two characters.
    fetched_value value;
    std::string as_int;   // the integer's digits, or the failure's text
    std::string as_text;  // the text, or the failure's text
};

// A real converts to an integer when its text is plain digits: 999999.0 gives 999999, but
// 1000000.0 is written 1e+06 and fails. Blobs follow the same rule as texts. Bad syntax outranks
// range, so twenty nines followed by x is invalid syntax, not out of range. NULL fails for both
// destinations.
TEST(Convert, EveryKindIntoIntegerAndText) {
    const conversion_case cases[] = {
        {std::int64_t{-7}, "-7", "-7"},
        {std::int64_t{INT64_MIN}, "-9223372036854775808", "-9223372036854775808"},
        {3.0, "3", "3"},
        {3.5, R"(converting real "3.5" to int64: invalid syntax)", "3.5"},
        {999999.0, "999999", "999999"},
        {1000000.0, R"(converting real "1e+06" to int64: invalid syntax)", "1e+06"},
        {1e21, R"(converting real "1e+21" to int64: invalid syntax)", "1e+21"},
        {-0.0, "0", "-0"},
        {"42"s, "42", "42"},
        {"+42"s, "42", "+42"},
        {"-42"s, "-42", "-42"},
        {" 42"s, R"(converting text " 42" to int64: invalid syntax)", " 42"},
        {"42 "s, R"(converting text "42 " to int64: invalid syntax)", "42 "},
        {"4.0"s, R"(converting text "4.0" to int64: invalid syntax)", "4.0"},
        {"0x2A"s, R"(converting text "0x2A" to int64: invalid syntax)", "0x2A"},
        {"1_000"s, R"(converting text "1_000" to int64: invalid syntax)", "1_000"},
        {"+"s, R"(converting text "+" to int64: invalid syntax)", "+"},
        {""s, R"(converting text "" to int64: invalid syntax)", ""},
        {"9223372036854775807"s, "9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808"s, "-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775808"s, R"(converting text "9223372036854775808" to int64: value out of range)",
         "9223372036854775808"},
        {"99999999999999999999"s, R"(converting text "99999999999999999999" to int64: value out of range)",
         "99999999999999999999"},
        {"99999999999999999999x"s, R"(converting text "99999999999999999999x" to int64: invalid syntax)",
         "99999999999999999999x"},
        {"4\0"s, R"(converting text "4\x00" to int64: invalid syntax)", "4\0"s},
        {blob{"17"}, "17", "17"},
        {blob{"\x01\x02"}, R"(converting blob "\x01\x02" to int64: invalid syntax)", "\x01\x02"},
        {blob{""}, R"(converting blob "" to int64: invalid syntax)", ""},
        {true, R"(converting bool "true" to int64: invalid syntax)", "true"},
        {false, R"(converting bool "false" to int64: invalid syntax)", "false"},
        {point_in_time{1684231200, 0, 0}, R"(converting time "2023-05-16T10:00:00Z" to int64: invalid syntax)",
         "2023-05-16T10:00:00Z"},
        {std::monostate{}, "converting NULL to int is unsupported", "converting NULL to string is unsupported"},
    };
    for (const auto& c : cases) {
        // Neither starting value is an expected result in the table, so a destination written by a
        // failed conversion shows up.
        std::int64_t integer = 1234;
        std::string text = "untouched";
        const auto to_int = convert_into(c.value, integer);
        const auto to_text = convert_into(c.value, text);
        // Success itself is not asserted, as the expected string settles it: digits can't match a
        // failure's text, so a wrong outcome fails in either branch.
        if (to_int) EXPECT_EQ(std::to_string(integer), c.as_int);
        else {
            EXPECT_EQ(to_int.error().text, c.as_int);
            EXPECT_EQ(integer, 1234) << "a failed conversion must leave the destination alone";
        }
        // Of the kinds in the table, NULL alone has no text; the others must arrive here,
        // including the values refused as integers.
        if (to_text) EXPECT_EQ(text, c.as_text);
        else {
            EXPECT_EQ(to_text.error().text, c.as_text);
            EXPECT_EQ(text, "untouched");
        }
    }
}

}  // namespace
}  // namespace tally::store
