/*
 * Pins the exact text the JSON writer produces: indentation, null against empty lists, integer
 * extremes, string escapes, and appending to text already there. Most expectations are literals
 * written out in full, so a single changed space or line feed fails a test. The later tests
 * compare two paths instead: written text goes back through `json::bind`, and `list_text`, given
 * one record at a time, must match `to_indented` on the whole list. The tests share no state, so
 * their order does not matter.
 */
#include "json/write.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "json/bind.hpp"
#include "json/list_text.hpp"
#include "main/records.hpp"
#include "tests/json/test_records.hpp"

using namespace std::string_literals;
using tally::loginOutput;
using tally::task;
using tally::taskArray;
namespace json = tally::json;

namespace {

TEST(Writer, RecordIsFiveLinesWithoutFinalLineFeed) {
    EXPECT_EQ(json::to_indented(task{3, "a", 5}),
              "{\n"
              "    \"tid\": 3,\n"
              "    \"name\": \"a\",\n"
              "    \"points\": 5\n"
              "}");
}

TEST(Writer, ListUnderAKeyIndentsItsElements) {
    const taskArray a{std::vector<task>{{1, "a", 2}, {3, "b", 4}}};
    // Each level adds four spaces: the key stands at 4, the list's elements at 8 and their members
    // at 12. A comma follows an element only when another comes after it.
    EXPECT_EQ(json::to_indented(a),
              "{\n"
              "    \"tasks\": [\n"
              "        {\n"
              "            \"tid\": 1,\n"
              "            \"name\": \"a\",\n"
              "            \"points\": 2\n"
              "        },\n"
              "        {\n"
              "            \"tid\": 3,\n"
              "            \"name\": \"b\",\n"
              "            \"points\": 4\n"
              "        }\n"
              "    ]\n"
              "}");
}

TEST(Writer, AbsentAndEmptyLists) {
    // a list that never received an element goes out as null, on its key's line
    EXPECT_EQ(json::to_indented(taskArray{}), "{\n    \"tasks\": null\n}");
    // A list that is present but empty stays distinct from an absent one, so a reader can tell
    // `[]` from `null`.
    EXPECT_EQ(json::to_indented(taskArray{std::vector<task>{}}), "{\n    \"tasks\": []\n}");
    EXPECT_EQ(json::to_indented(std::optional<std::vector<task>>{}), "null");
    EXPECT_EQ(json::to_indented(std::vector<task>{}), "[]");
}

TEST(Writer, BareListOfRecords) {
    EXPECT_EQ(json::to_indented(std::vector<task>{{1, "a", 2}}),
              "[\n"
              "    {\n"
              "        \"tid\": 1,\n"
              "        \"name\": \"a\",\n"
              "        \"points\": 2\n"
              "    }\n"
              "]");
    // The optional around the list adds no level of its own. Members holding zero or an empty
    // string are still written, not left out.
    EXPECT_EQ(json::to_indented(std::optional<std::vector<task>>{std::vector<task>{{}, {}}}),
              "[\n"
              "    {\n"
              "        \"tid\": 0,\n"
              "        \"name\": \"\",\n"
              "        \"points\": 0\n"
              "    },\n"
              "    {\n"
              "        \"tid\": 0,\n"
              "        \"name\": \"\",\n"
              "        \"points\": 0\n"
              "    }\n"
              "]");
}

TEST(Writer, OnlyMembersWithAKeyAreWritten) {
    // The third member, "secret", has no key, so neither its value nor a stray comma may show up;
    // giving it one would put it into the output.
    EXPECT_EQ(json::to_indented(loginOutput{1, "ann", "secret", "admin"}),
              "{\n    \"uid\": 1,\n    \"name\": \"ann\",\n    \"role\": \"admin\"\n}");
}

TEST(Writer, IntegersInDecimal) {
    // The magnitude of INT64_MIN does not fit in an int64_t, so code that negates before printing
    // digits would overflow here.
    EXPECT_EQ(json::to_indented(task{INT64_MIN, "", INT64_MAX}),
              "{\n    \"tid\": -9223372036854775808,\n    \"name\": \"\",\n    \"points\": 9223372036854775807\n}");
    EXPECT_EQ(json::to_indented(task{-1, "", 0}), "{\n    \"tid\": -1,\n    \"name\": \"\",\n    \"points\": 0\n}");
}

TEST(Writer, AppendsToWhatIsThere) {
    std::string out = "x";
    // Neither call clears `out` or adds a separator: "x" grows to "xnull" and then to "xnull[]".
    // Whatever belongs between two values is up to the caller.
    json::write_indented(std::optional<std::vector<task>>{}, out);
    json::write_indented(std::vector<task>{}, out);
    EXPECT_EQ(out, "xnull[]");
}

TEST(Writer, StringEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\n\r\t", R"("\n\r\t")"},
        {"\0"s, R"("\u0000")"},
        {"\x01\x08\x0b\x0c\x1f", R"("\u0001\u0008\u000b\u000c\u001f")"},
        {"\x1a\x1b", R"("\u001a\u001b")"},
        {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
        {"/ ' ` \x7f", "\"/ ' ` \x7f\""},
        {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
        {"\xe2\x80\xa7\xe2\x80\xaa", "\"\xe2\x80\xa7\xe2\x80\xaa\""},  // the neighbours of U+2028 and U+2029
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\""},
        // each byte that is not part of well-formed UTF-8 is one \ufffd
        {"\xff", R"("\ufffd")"},
        {"a\x80" "b", R"("a\ufffdb")"},
        {"\xe2\x80", R"("\ufffd\ufffd")"},
        {"\xe2\x80<", R"("\ufffd\ufffd\u003c")"},
        {"\xc0\x80", R"("\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
        {"\xc3\xa9\xc3", "\"\xc3\xa9\\ufffd\""},
    };
    for (const auto& [text, want] : cases) {
        std::string out;
        json::write_string(text, out);
        EXPECT_EQ(out, want) << text;
    }
}

// the writer sets room aside from the raw lengths; escapes make the text longer than that
TEST(Writer, TextsLongerThanTheirEstimateComeOutWhole) {
    // Each '<' grows from one byte to six, so 10000 bytes come out as 60002 with the two quotes.
    const std::string angles(10000, '<');
    std::string want_angles = "\"";
    for (int i = 0; i < 10000; ++i) want_angles += "\\u003c";
    want_angles += "\"";
    std::string out;
    json::write_string(angles, out);
    EXPECT_EQ(out, want_angles);

    // three-byte characters across the writer's internal pieces, and bad bytes between them
    std::string mixed = "a";
    std::string want_mixed = "\"a";
    for (int i = 0; i < 3000; ++i) {
        // Each round adds four raw bytes and nine written ones: the euro sign passes through as
        // its three bytes, while 0xff becomes the six characters of the escape.
        mixed += "\xe2\x82\xac\xff";
        want_mixed += "\xe2\x82\xac\\ufffd";
    }
    want_mixed += "\"";
    out.clear();
    json::write_string(mixed, out);
    EXPECT_EQ(out, want_mixed);

    const task t{1, angles, 2};
    EXPECT_EQ(json::to_indented(t), "{\n    \"tid\": 1,\n    \"name\": " + want_angles + ",\n    \"points\": 2\n}");
}

TEST(Writer, TextsInRecordsAreEscaped) {
    EXPECT_EQ(json::to_indented(task{0, "<b>\"&\"</b>\n", 0}),
              "{\n    \"tid\": 0,\n    \"name\": \"\\u003cb\\u003e\\\"\\u0026\\\"\\u003c/b\\u003e\\n\",\n    \"points\": 0\n}");
}

TEST(Writer, WhatItWritesBindsBack) {
    std::string every_byte;
    // Ascending order keeps the upper half ill-formed: a lead byte such as 0xc3 is followed by
    // 0xc4, not by a continuation byte, so no two neighbours join into a character.
    for (int c = 0; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
    // The second name ends in a real backslash followed by u0041. It must come back as those six
    // characters, not as "A", which proves that the backslash itself is escaped.
    const taskArray a{std::vector<task>{{INT64_MIN, every_byte, -1},
                                        {0, "\xe2\x80\xa8\xf0\x9f\x98\x80\\u0041", INT64_MAX},
                                        {}}};
    const std::string text = json::to_indented(a);
    taskArray back;
    ASSERT_TRUE(json::bind(text, back).has_value()) << text;
    // The checks below dereference the list, so the test has to stop here if it is absent.
    ASSERT_TRUE(back.Tasks);
    ASSERT_EQ(back.Tasks->size(), 3u);
    EXPECT_EQ((*back.Tasks)[1], (*a.Tasks)[1]);
    EXPECT_EQ((*back.Tasks)[2], task{});
    // the bytes 0x80..0xff alone are not UTF-8: each came back as U+FFFD
    std::string want = every_byte.substr(0, 128);
    // Three bytes for each of the 128 replaced ones, so the name grows from 256 bytes to 512.
    for (int i = 0; i < 128; ++i) want += "\xef\xbf\xbd";
    EXPECT_EQ((*back.Tasks)[0], (task{INT64_MIN, want, -1}));
    // the cleaned record is a fixed point: written and bound again, it stays the same
    taskArray again;
    // U+FFFD is itself well-formed UTF-8, so the second pass finds nothing left to replace.
    ASSERT_TRUE(json::bind(json::to_indented(back), again).has_value());
    EXPECT_EQ(again, back);
}

}  // namespace

// A listing written a record at a time is the same text as the whole value written at once, in both
// forms and at every length, cut into pieces anywhere.
TEST(ListText, PiecesMakeTheTextOfTheWholeValue) {
    std::vector<task> all;
    // The names carry characters that need escaping, so both ways of writing must also agree on
    // escapes.
    for (std::int64_t i = 0; i < 5; ++i) all.push_back({i, "t<" + std::to_string(i) + ">\n", -i});
    for (std::size_t n = 0; n <= all.size(); ++n) {
        const std::vector<task> some(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        // With n = 0 nothing is ever added, and `finish` then has to give the absent list's
        // `null`; an empty vector here would expect `[]` instead.
        const std::optional<std::vector<task>> list = n ? std::optional(some) : std::nullopt;
        auto held = json::list_text<task>::held_by<taskArray>();
        json::list_text<task> bare;
        std::string held_text, bare_text, piece;
        for (const task& t : some) {
            // `held` keeps appending to one string, while `bare` gets an emptied one each time.
            // Whether a comma is due must therefore come from the object's own state, not from the
            // text written so far.
            held.add(t, held_text);
            bare.add(t, piece);
            bare_text += piece;  // sent and cleared as a reply in pieces does
            piece.clear();
        }
        // The text is complete only after `finish`, which closes the list, or supplies the whole
        // text when there were no records.
        held.finish(held_text);
        bare.finish(bare_text);
        EXPECT_EQ(held_text, json::to_indented(taskArray{list})) << n << " tasks";
        EXPECT_EQ(bare_text, json::to_indented(list)) << n << " tasks";
        // Finishing leaves the count at the number of records added.
        EXPECT_EQ(held.count(), n);
    }
}
