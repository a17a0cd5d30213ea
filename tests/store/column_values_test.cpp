// What a stored value reads back as through the store: each case stores one SQL value in a column of
// a declared type and reads it through a query into a text and into an integer, and fetches it from
// the row's column and as a value on its own alike.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/convert.hpp"
#include "store/db_handle.hpp"
#include "store/fetched_value.hpp"
#include "tests/store/store_fixture.hpp"

namespace tally::store {
namespace {

using namespace std::string_literals;
using testing::store_test;

// SQL literals go into a real SQLite file and come back through `db_handle`, where the tests
// compare the value or the exact error text with what they expect. Most cases are rows of a table
// handed to `check`, which rebuilds the one-column table `c`, queries it once for a text and once
// for an integer, and then calls `fetches_alike`. That helper opens its own raw connection, so it
// relies on `check` having stored the row first. The later tests set up tables of their own for
// bound texts, partly filled rows, repeated reads and the quoting of column names.
struct stored_case {
    const char* declared;  // the column's declared type; empty for none (no affinity)
    const char* literal;   // the SQL value stored
    std::string as_text;   // what a text destination gets, or the row read's failure
    std::string as_int;    // what an integer destination gets (its digits), or the failure
};

// The index and name are fixed because `check` selects a single column called `v`; tests that read
// other columns spell out the whole message themselves.
std::string scan_error(const std::string& wrapped) {
    return R"(sql: Scan error on column index 0, name "v": )" + wrapped;
}

// GoogleTest builds a new fixture object for each test, and the base is constructed before `db`,
// so `db_file` is ready when the handle's initializer uses it.
class ColumnValues : public store_test {
protected:
    // Stores `c.literal` in a fresh one-column table and reads it back both ways.
    void check(const stored_case& c) {
        // All cases of a table fail on the same assertion lines, so the trace is what tells which
        // declared type and literal were being checked, inside `fetches_alike` too.
        SCOPED_TRACE("declared '"s + c.declared + "', stored " + c.literal);
        // The cases of one test share a file, hence the DROP. The literal is pasted in as SQL
        // rather than bound, so SQLite evaluates expressions such as `'a' || char(0) || 'b'` and
        // applies the column's affinity. An empty declared type gives `(v )`, a column without a
        // type.
        testing::exec_sql(db_file, "DROP TABLE IF EXISTS c; CREATE TABLE c (v "s + c.declared + ");"
                                   "INSERT INTO c VALUES (" + c.literal + ");");
        // A separate query for each destination keeps the first read from influencing the second.
        // `rows` goes out of scope after each pass, before the next case drops the table.
        for (int as_int = 0; as_int < 2; ++as_int) {
            auto rows = db.query("SELECT v FROM c");
            // A failed ASSERT returns from `check` alone, so the loop in the calling test still
            // goes on to its next case.
            ASSERT_TRUE(rows) << rows.error().text;
            ASSERT_TRUE(rows->next()) << (rows->failure() ? rows->failure()->text : "no row");
            // Neither "untouched" nor 1234 is an expected result of any case, so a destination
            // still holding it was not written.
            std::string text = "untouched";
            std::int64_t integer = 1234;
            const auto read = as_int ? rows->read_into(integer) : rows->read_into(text);
            // Value and error share one string, so a single comparison covers both outcomes: a
            // stored 3.5 gives "3.5" on the text pass and the scan error on the integer pass.
            const std::string got = read ? (as_int ? std::to_string(integer) : text) : read.error().text;
            EXPECT_EQ(got, as_int ? c.as_int : c.as_text) << (as_int ? "into an integer" : "into a text");
            // A failed conversion must leave its destination as it was, without a partial or zero
            // value.
            if (!read) {
                EXPECT_EQ(text, "untouched");
                EXPECT_EQ(integer, 1234);
            }
        }
        fetches_alike(c.declared);
    }

    // A value handed over on its own (as tally-admin's check reads one) fetches as the column does.
    void fetches_alike(const char* declared) {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db_file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT v FROM c", -1, &statement, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        // The family comes from the case's own declared type and goes to both fetches, so the two
        // results can differ only through where the value was taken from.
        const column_family family = family_of(declared);
        fetched_value from_column, from_value;
        fetch_column(statement, 0, family, from_column);
        fetch_value(sqlite3_column_value(statement, 0), family, from_value);
        // The comparison has to come before the statement is finalized, because SQLite's column
        // values live no longer than the current row.
        EXPECT_EQ(from_value, from_column) << "kind " << kind_name(from_column);
        sqlite3_finalize(statement);
        sqlite3_close(raw);
    }

    // One handle serves all cases of a test while `exec_sql` drops and recreates `c` beside it, so
    // its queries must pick up the new declared type each time.
    db_handle db{"sqlite3", db_file.string()};
};

TEST_F(ColumnValues, DateTypedColumnsRewriteTimesAndKeepOtherTexts) {
    // Type names match in any letter case. A text that parses as a time is rewritten: missing
    // seconds become `:00`, a missing offset becomes `Z`, a given offset stays, and `.500` shrinks
    // to `.5`. The integer read then fails quoting the rewritten time, even where an integer was
    // stored: 1684231200 reads as 10:00:00Z and no longer as a number. A real is not taken as a
    // time, so 1684231200.5 keeps its exponent form.
    const stored_case cases[] = {
        {"DATETIME", "'2023-05-16 10:00'", "2023-05-16T10:00:00Z",
         scan_error(R"(converting time "2023-05-16T10:00:00Z" to int64: invalid syntax)")},
        {"datetime", "'2023-05-16T10:00:00.500+02:00'", "2023-05-16T10:00:00.5+02:00",
         scan_error(R"(converting time "2023-05-16T10:00:00.5+02:00" to int64: invalid syntax)")},
        {"DateTime", "'2023-05-16 10:00:00Z'", "2023-05-16T10:00:00Z",
         scan_error(R"(converting time "2023-05-16T10:00:00Z" to int64: invalid syntax)")},
        {"DATE", "'2023-05-16'", "2023-05-16T00:00:00Z",
         scan_error(R"(converting time "2023-05-16T00:00:00Z" to int64: invalid syntax)")},
        {"TIMESTAMP", "'2023-05-16 10:00:00.25'", "2023-05-16T10:00:00.25Z",
         scan_error(R"(converting time "2023-05-16T10:00:00.25Z" to int64: invalid syntax)")},
        // a text that is no time is kept as it is, not turned into the zero time
        {"DATETIME", "'yesterday'", "yesterday", scan_error(R"(converting text "yesterday" to int64: invalid syntax)")},
        {"DATE", "'2023-02-30'", "2023-02-30", scan_error(R"(converting text "2023-02-30" to int64: invalid syntax)")},
        {"timestamp", "''", "", scan_error(R"(converting text "" to int64: invalid syntax)")},
        // numeric affinity stores these as integers: seconds, then milliseconds beyond 10^12
        {"DATETIME", "1684231200", "2023-05-16T10:00:00Z",
         scan_error(R"(converting time "2023-05-16T10:00:00Z" to int64: invalid syntax)")},
        {"DATETIME", "'1684231200'", "2023-05-16T10:00:00Z",
         scan_error(R"(converting time "2023-05-16T10:00:00Z" to int64: invalid syntax)")},
        {"TIMESTAMP", "1684231200000", "2023-05-16T10:00:00Z",
         scan_error(R"(converting time "2023-05-16T10:00:00Z" to int64: invalid syntax)")},
        {"DATETIME", "1684231200.5", "1.6842312005e+09",
         scan_error(R"(converting real "1.6842312005e+09" to int64: invalid syntax)")},
        {"DATETIME", "NULL", scan_error("converting NULL to string is unsupported"),
         scan_error("converting NULL to int is unsupported")},
        // only the whole declared type counts
        {"DATETIME(3)", "'2023-05-16 10:00'", "2023-05-16 10:00",
         scan_error(R"(converting text "2023-05-16 10:00" to int64: invalid syntax)")},
        {"DATETIME(3)", "1684231200", "1684231200", "1684231200"},
        {"TIMESTAMP WITH TIME ZONE", "1684231200", "1684231200", "1684231200"},
        {"TEXT", "'2023-05-16 10:00'", "2023-05-16 10:00",
         scan_error(R"(converting text "2023-05-16 10:00" to int64: invalid syntax)")},
        {"TEXT", "'2023-05-16T10:00:00.500+02:00'", "2023-05-16T10:00:00.500+02:00",
         scan_error(R"(converting text "2023-05-16T10:00:00.500+02:00" to int64: invalid syntax)")},
        {"TEXT", "1684231200", "1684231200", "1684231200"},
    };
    for (const auto& c : cases) check(c);
}

TEST_F(ColumnValues, BooleanColumnsReadIntegersAsTruthValues) {
    // An integer above zero is true, while 0 and -3 are false. Once it is a truth value it no
    // longer reads into an integer, so even a stored 1 fails there. Texts and reals in the column
    // are left alone, and `BOOL` is not recognised, so its 1 stays a plain 1.
    const stored_case cases[] = {
        {"BOOLEAN", "1", "true", scan_error(R"(converting bool "true" to int64: invalid syntax)")},
        {"boolean", "7", "true", scan_error(R"(converting bool "true" to int64: invalid syntax)")},
        {"Boolean", "0", "false", scan_error(R"(converting bool "false" to int64: invalid syntax)")},
        {"BOOLEAN", "-3", "false", scan_error(R"(converting bool "false" to int64: invalid syntax)")},
        {"BOOLEAN", "'yes'", "yes", scan_error(R"(converting text "yes" to int64: invalid syntax)")},
        {"BOOLEAN", "2.5", "2.5", scan_error(R"(converting real "2.5" to int64: invalid syntax)")},
        {"BOOL", "1", "1", "1"},
    };
    for (const auto& c : cases) check(c);
}

TEST_F(ColumnValues, RealsTextsBlobsAndNullsInPlainColumns) {
    // An integer destination parses the value's text form. So 999999.0 reads as 999999, but
    // 1000000.0 prints as "1e+06" and fails. A leading plus is accepted; a space, a fraction or a
    // hex prefix is not. Twenty nines are valid digits beyond the int64 maximum, hence "out of
    // range" instead of "invalid syntax". The blob x'3432' holds the characters "42" and parses
    // too. The `s` suffix keeps expected texts whole past a zero byte.
    const stored_case cases[] = {
        {"", "3.0", "3", "3"},
        {"", "3.5", "3.5", scan_error(R"(converting real "3.5" to int64: invalid syntax)")},
        {"", "999999.0", "999999", "999999"},
        {"", "1000000.0", "1e+06", scan_error(R"(converting real "1e+06" to int64: invalid syntax)")},
        {"", "1e21", "1e+21", scan_error(R"(converting real "1e+21" to int64: invalid syntax)")},
        {"INTEGER", "3.5", "3.5", scan_error(R"(converting real "3.5" to int64: invalid syntax)")},
        {"INTEGER", "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
        {"", "'42'", "42", "42"},
        {"", "'+42'", "+42", "42"},
        {"", "' 42'", " 42", scan_error(R"(converting text " 42" to int64: invalid syntax)")},
        {"", "'4.0'", "4.0", scan_error(R"(converting text "4.0" to int64: invalid syntax)")},
        {"", "'0x2A'", "0x2A", scan_error(R"(converting text "0x2A" to int64: invalid syntax)")},
        {"", "'99999999999999999999'", "99999999999999999999",
         scan_error(R"(converting text "99999999999999999999" to int64: value out of range)")},
        {"TEXT", "''", "", scan_error(R"(converting text "" to int64: invalid syntax)")},
        {"TEXT", "'a' || char(0) || 'b'", "a\0b"s, scan_error(R"(converting text "a\x00b" to int64: invalid syntax)")},
        {"", "x'3432'", "42", "42"},
        {"", "x'00ff'", "\0\xff"s, scan_error(R"(converting blob "\x00\xff" to int64: invalid syntax)")},
        {"", "x''", "", scan_error(R"(converting blob "" to int64: invalid syntax)")},
        {"", "NULL", scan_error("converting NULL to string is unsupported"),
         scan_error("converting NULL to int is unsupported")},
    };
    for (const auto& c : cases) check(c);
}

TEST_F(ColumnValues, BoundTextsAreStoredWholeAndNeverAsNull) {
    testing::exec_sql(db_file, "CREATE TABLE t (v TEXT);");
    auto insert = db.prepare("INSERT INTO t (v) VALUES (?)");
    ASSERT_TRUE(insert) << insert.error().text;
    // These cover zero length, a zero byte in the middle, a two-byte character and a lone zero
    // byte. Binding through a null pointer would store NULL, and measuring up to the first zero
    // byte would cut the second and last.
    const std::string texts[] = {"", "zero\0inside"s, "caf\xc3\xa9", "\0"s};
    for (const auto& text : texts) ASSERT_TRUE(insert->execute({text})) << text;

    // `length` of a text stops at the first zero character, so the cast to BLOB is needed to count
    // bytes: 4 + 1 + 6 = 11 for the second text, and 3 + 2 = 5 for the accented one.
    EXPECT_EQ(testing::column_texts(db_file, "SELECT typeof(v) || ':' || length(CAST(v AS BLOB)) FROM t"),
              (std::vector<std::string>{"text:0", "text:11", "text:5", "text:1"}));
    auto rows = db.query("SELECT v FROM t");
    ASSERT_TRUE(rows);
    // The table is scanned in rowid order, which is the order of insertion, so the results line up
    // with `texts`.
    for (const auto& text : texts) {
        ASSERT_TRUE(rows->next());
        std::string got = "untouched";
        ASSERT_TRUE(rows->read_into(got));
        EXPECT_EQ(got, text);
    }
    EXPECT_FALSE(rows->next());
}

TEST_F(ColumnValues, RowReadFillsEarlierDestinationsAndStopsAtTheFailingColumn) {
    // a null `name` in activities: the identifier is written, the points are not
    testing::exec_sql(db_file, "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
                               "INSERT INTO activities VALUES (7, NULL, 3);");
    auto rows = db.query("SELECT * FROM activities");
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->next());
    // The start values differ from the stored 7 and 3, which lets the checks below tell a written
    // destination from one that was skipped.
    std::int64_t tid = 0, points = -1;
    std::string name = "before";
    const auto read = rows->read_into(tid, name, points);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, R"(sql: Scan error on column index 1, name "name": converting NULL to string is unsupported)");
    EXPECT_EQ(tid, 7);
    EXPECT_EQ(name, "before");
    EXPECT_EQ(points, -1);
}

// Columns are read from SQLite when the row is read, not when it is fetched: reading a row again,
// into other kinds, must find the values as stored (no read may leave a column converted).
TEST_F(ColumnValues, ARowReadAgainReadsTheSame) {
    // The column `r` has no type, so 2.0 stays a real and reads as "2" or 2. The 3 in `b` must
    // come back as "true".
    testing::exec_sql(db_file, "CREATE TABLE t (i INTEGER, s TEXT, d DATETIME, b BOOLEAN, r);"
                               "INSERT INTO t VALUES (42, '17', '2023-05-16 10:00', 3, 2.0);");
    auto rows = db.query("SELECT * FROM t");
    ASSERT_TRUE(rows && rows->next());
    const std::vector<std::string> want = {"42", "17", "2023-05-16T10:00:00Z", "true", "2"};
    // Each round reads the same row as texts and then as mixed kinds, so the second round would
    // show any conversion left behind by the first.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> texts(5);
        ASSERT_TRUE(rows->read_into(texts[0], texts[1], texts[2], texts[3], texts[4]));
        EXPECT_EQ(texts, want) << "round " << round;
        std::int64_t i = 0, s = 0, r = 0;
        std::string d, b;
        ASSERT_TRUE(rows->read_into(i, s, d, b, r));
        EXPECT_EQ(std::vector<std::int64_t>({i, s, r}), std::vector<std::int64_t>({42, 17, 2})) << "round " << round;
        EXPECT_EQ(rows->row().size(), 5u);
        // `std::get` also checks the kind held: the cell must still be an integer although it was
        // just read into a text.
        EXPECT_EQ(std::get<std::int64_t>(rows->row()[0]), 42);
        EXPECT_EQ(std::get<std::string>(rows->row()[1]), "17");
    }
    EXPECT_FALSE(rows->next());
    // Past the last row the fetched cells are gone, so the previous row's values cannot be taken
    // for a current one.
    EXPECT_TRUE(rows->row().empty());
}

TEST_F(ColumnValues, ScanErrorQuotesTheColumnNameAsSqliteGivesIt) {
    // In SQL a doubled quote inside a quoted name stands for one, so the column is called `odd
    // "name"`. The message shows those inner quotes with backslashes.
    testing::exec_sql(db_file, "CREATE TABLE t (\"odd \"\"name\"\"\" TEXT); INSERT INTO t VALUES ('x');");
    auto rows = db.query("SELECT * FROM t");
    ASSERT_TRUE(rows && rows->next());
    std::int64_t v = 0;
    EXPECT_EQ(rows->read_into(v).error().text,
              R"(sql: Scan error on column index 0, name "odd \"name\"": converting text "x" to int64: invalid syntax)");
}

}  // namespace
}  // namespace tally::store
