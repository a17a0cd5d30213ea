#pragma once
// What one column of the current row holds once fetched, and how SQLite's storage class and the
// column's declared type decide it. The bytes of texts and blobs are copies, so a fetched value stays
// valid after the statement steps on.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "store/point_in_time.hpp"

struct sqlite3_stmt;
struct sqlite3_value;

namespace tally::store {

struct blob {
    std::string bytes;
    bool operator==(const blob&) const = default;
};

// The seven kinds, in this order: null, integer, real, text, blob, point in time, truth value.
using fetched_value = std::variant<std::monostate, std::int64_t, double, std::string, blob, point_in_time, bool>;

// Declared types that change what a column yields, compared whole in lower case: "date", "datetime"
// and "timestamp" are date-typed, "boolean" truth-typed; any other (DATETIME(3), BOOL, none) is plain.
enum class column_family { plain, date_typed, truth_typed };
column_family family_of(std::string_view declared_type);

// Column `index` (from 0) of the statement's current row, into `out` (whose buffers are reused):
//   INTEGER: a point in time when date-typed (seconds, or milliseconds beyond ±10^12), a truth value
//            (greater than 0) when truth-typed, else the integer;
//   FLOAT: a real; BLOB: a blob; NULL: null;
//   TEXT: when date-typed and the text matches a date form, that point in time; otherwise the text
//         as stored (a date-typed text that matches no form stays a text, so nothing is lost).
// Requires: the statement is on a row.
void fetch_column(sqlite3_stmt* statement, int index, column_family family, fetched_value& out);

// The same for a value that SQLite hands over on its own (a column of a row that another connection
// walks, as tally-admin's check does), so that every reader of a ledger's values takes one rule.
void fetch_value(sqlite3_value* value, column_family family, fetched_value& out);

}  // namespace tally::store
