// The pieces of tally-admin that other programs read or that guard its input: CSV fields, the names
// file's form, where that file goes, and the rules for numbers and names.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "accounts/people_rules.hpp"
#include "tests/support/service.hpp"
#include "tools/admin/csv.hpp"
#include "tools/admin/files.hpp"
#include "tools/admin/people.hpp"
#include "tools/admin/text_rules.hpp"

namespace tally::admin {
namespace {

namespace fs = std::filesystem;

TEST(Csv, EveryFieldQuotedAndFormulasKeptAsText) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\ronly", "\"cr\ronly\""},
        {" spaced ", "\" spaced \""},
        {"Zoë", "\"Zoë\""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(csv_field(text), want) << text;
    EXPECT_EQ(csv_record({"1", "a,b", ""}), "\"1\",\"a,b\",\"\"\r\n");
    // the same cases as the page's tests (tests/browser/unit/csv.test.mjs)
    const std::pair<std::string, std::string> formulas[] = {
        {"=1+1", "'=1+1"}, {"+44 20", "'+44 20"}, {"-5 for breakage", "'-5 for breakage"}, {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=cmd", "'\t=cmd"}, {"\r=cmd", "'\r=cmd"},
        {"Dishes", "Dishes"}, {"a=b", "a=b"}, {" =x", " =x"}, {"", ""}, {"'quoted", "'quoted"},
    };
    for (const auto& [text, want] : formulas) EXPECT_EQ(defused(text), want) << text;
}

TEST(Csv, TheHistoryInThePagesForm) {
    // the page's test of the same history gives the same bytes (tests/browser/unit/csv.test.mjs)
    const std::vector<history_line> lines = {
        {"2024-05-01T19:00:00.000Z", 1, "alice", 1, "Dishes", 10},
        {"yesterday", 2, "Bob \"the builder\", jr", 2, "=HYPERLINK(\"http://x\")", 3},
        {"2024-05-01T19:05:00.000Z", 1, "alice", 1, "Dishes", -10},
        {"", 9, "User 9", 7, "Task 7", -2},
    };
    EXPECT_EQ(history_csv(lines),
              "\"time\",\"uid\",\"user\",\"tid\",\"task\",\"points\",\"status\"\r\n"
              "\"2024-05-01T19:00:00.000Z\",\"1\",\"alice\",\"1\",\"Dishes\",\"10\",\"taken back\"\r\n"
              "\"yesterday\",\"2\",\"Bob \"\"the builder\"\", jr\",\"2\",\"'=HYPERLINK(\"\"http://x\"\")\",\"3\",\"\"\r\n"
              "\"2024-05-01T19:05:00.000Z\",\"1\",\"alice\",\"1\",\"Dishes\",\"-10\",\"reversal\"\r\n"
              "\"\",\"9\",\"User 9\",\"7\",\"Task 7\",\"-2\",\"\"\r\n");
}

TEST(PeopleJson, TheFileHasItsFixedForm) {
    EXPECT_EQ(people_json({}), "{\"people\": []}\n");
    EXPECT_EQ(people_json({{1, "alice", true}, {12, "b\"o"}}),
              "{\"people\": [\n  {\"uid\": 1, \"name\": \"alice\", \"role\": \"admin\"},\n"
              "  {\"uid\": 12, \"name\": \"b\\\"o\"}\n]}\n");
    // a hand-made row may hold anything: the file stays valid UTF-8 JSON, safe inside a page
    EXPECT_EQ(people_json({{3, "Zoë\n<b>\xff"}}),
              "{\"people\": [\n  {\"uid\": 3, \"name\": \"Zoë\\n\\u003cb\\u003e\\ufffd\"}\n]}\n");
}

TEST(PeopleJson, GoesBesideTheDatabaseDirectory) {
    const fs::path here = fs::current_path();
    const std::pair<fs::path, std::optional<fs::path>> cases[] = {
        {"/srv/tally/database/data.db", "/srv/tally/scripts/people.json"},
        {"/srv/tally/database/other.db", "/srv/tally/scripts/people.json"},
        {"/srv/x/../tally/./database/data.db", "/srv/tally/scripts/people.json"},
        {"database/data.db", here / "scripts" / "people.json"},
        {"/srv/tally/data.db", std::nullopt},
        {"/srv/tally/databases/data.db", std::nullopt},
    };
    for (const auto& [db, want] : cases) EXPECT_EQ(people_file_for(db), want) << db;
}

TEST(TextRules, WholeNumbersOnly) {
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"0", 0}, {"5", 5}, {"-5", -5}, {"007", 7},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt}, {"+5", std::nullopt},
        {" 5", std::nullopt}, {"5 ", std::nullopt}, {"\t5", std::nullopt}, {"5\n", std::nullopt},
        {"1e3", std::nullopt}, {"0x10", std::nullopt}, {"1_000", std::nullopt}, {"2.0", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        const auto got = parse_whole_number(text, "POINTS");
        ASSERT_EQ(got.has_value(), want.has_value()) << text;
        if (want) EXPECT_EQ(*got, *want) << text;
        else EXPECT_EQ(got.error().what, admin_error::kind::bad_value) << text;
    }
}

TEST(TextRules, RolesAreNonEmptyUtf8WithoutControls) {
    const std::pair<std::string, bool> cases[] = {
        {"alice", true}, {"Zoë", true}, {"two words", true}, {"😀", true}, {"a\"b", true},
        {"", false}, {"a\tb", false}, {"a\nb", false}, {"\x7f", false}, {"\xC2\x85", false} /* U+0085 */,
        {"caf\xe9", false}, {"\xC0\x80", false}, {"\xF4\x90\x80\x80", false} /* past U+10FFFF */,
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(!accounts::role_refusal(text).has_value(), ok) << shown(text);
}

TEST(Files, AReplacementThatFailsLeavesNothingBehind) {
    testing::temp_dir dir;
    const fs::path file = dir.path() / "people.json";
    ASSERT_TRUE(replace_file(file, "one", 0644));
    ASSERT_TRUE(replace_file(file, "two", 0644));
    EXPECT_EQ(testing::read_file(file), "two");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    // a directory in the way: the rename fails, and the temporary file goes
    const fs::path blocked = dir.path() / "blocked";
    fs::create_directories(blocked / "inside");
    const done failed = replace_file(blocked, "never", 0644);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text.starts_with("cannot write \"" + blocked.string() + "\": ")) << failed.error().text;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace tally::admin
