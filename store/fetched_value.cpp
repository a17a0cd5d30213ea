/*
 * Copies SQLite values into fetched_value, choosing the kind from the storage class and the
 * column's family. Two small adapters give a statement's column and a standalone value the same
 * set of readers, and one template holds the rules for both. Callers get the family from family_of
 * and pass it in with the value. The output object can be reused from row to row, which saves
 * allocations for texts and blobs.
 */
#include "store/fetched_value.hpp"

#include <sqlite3.h>

#include "base/ascii.hpp"

namespace tally::store {
namespace {

// Assigns into the text alternative, keeping its buffer when `out` already holds one.
void assign_text(fetched_value& out, const char* bytes, std::size_t size) {
    if (auto* text = std::get_if<std::string>(&out)) text->assign(bytes, size);
    else out.emplace<std::string>(bytes, size);
}

// The two ways SQLite hands over a value: a column of a statement's current row, or a value on its
// own. A text's or a blob's bytes are asked for before their count, as SQLite wants.
struct column_source {
    sqlite3_stmt* statement;
    int index;
    int type() const { return sqlite3_column_type(statement, index); }
    std::int64_t integer() const { return sqlite3_column_int64(statement, index); }
    double real() const { return sqlite3_column_double(statement, index); }
    const char* text() const { return reinterpret_cast<const char*>(sqlite3_column_text(statement, index)); }
    const char* blob() const { return static_cast<const char*>(sqlite3_column_blob(statement, index)); }
    std::size_t bytes() const { return static_cast<std::size_t>(sqlite3_column_bytes(statement, index)); }
};

struct value_source {
    sqlite3_value* value;
    int type() const { return sqlite3_value_type(value); }
    std::int64_t integer() const { return sqlite3_value_int64(value); }
    double real() const { return sqlite3_value_double(value); }
    const char* text() const { return reinterpret_cast<const char*>(sqlite3_value_text(value)); }
    const char* blob() const { return static_cast<const char*>(sqlite3_value_blob(value)); }
    std::size_t bytes() const { return static_cast<std::size_t>(sqlite3_value_bytes(value)); }
};

// The type is read before anything else, because SQLite's text and blob readers may convert the
// value, after which its reported type no longer tells what was stored.
template <class Source>
void fetch_from(const Source& in, column_family family, fetched_value& out) {
    switch (in.type()) {
        case SQLITE_INTEGER: {
            const std::int64_t value = in.integer();
            // With 1700000000 a date-typed column gives a point in time; a truth-typed one gives
            // true for 1 and false for 0 or -1.
            if (family == column_family::date_typed) out = from_unix_integer(value);
            else if (family == column_family::truth_typed) out = value > 0;
            else out = value;
            return;
        }
        // The family plays no part here: a real in a date-typed or truth-typed column stays a
        // real.
        case SQLITE_FLOAT:
            out = in.real();
            return;
        case SQLITE_TEXT: {
            const char* bytes = in.text();
            const std::size_t size = in.bytes();
            if (family == column_family::date_typed) {
                // A match replaces the output and returns; otherwise control falls through to the
                // plain text copy. In a date-typed column "2023-05-16" becomes a point in time and
                // "yesterday" stays a text.
                if (auto point = parse_date_text(std::string_view(bytes ? bytes : "", size))) {
                    out = *point;
                    return;
                }
            }
            assign_text(out, bytes ? bytes : "", size);
            return;
        }
        case SQLITE_BLOB: {
            const char* bytes = in.blob();
            const std::size_t size = in.bytes();
            // SQLite gives a null pointer for a blob of length zero, so that case becomes an empty
            // blob and not a null. A blob already in the output keeps its buffer.
            if (auto* existing = std::get_if<blob>(&out)) existing->bytes.assign(bytes ? bytes : "", bytes ? size : 0);
            else out.emplace<blob>(blob{std::string(bytes ? bytes : "", bytes ? size : 0)});
            return;
        }
        // SQLITE_NULL lands here, and the assignment drops whatever the output held from an
        // earlier row.
        default:
            out = std::monostate{};
            return;
    }
}

}  // namespace

column_family family_of(std::string_view declared_type) {
    if (base::iequals(declared_type, "date") || base::iequals(declared_type, "datetime") ||
        base::iequals(declared_type, "timestamp"))
        return column_family::date_typed;
    // Truth-typed columns affect only stored integers; a text "true" in such a column is still
    // fetched as a text.
    if (base::iequals(declared_type, "boolean")) return column_family::truth_typed;
    return column_family::plain;
}

void fetch_column(sqlite3_stmt* statement, int index, column_family family, fetched_value& out) {
    // The adapter only borrows the statement for this call and owns nothing; the bytes are copied
    // before it goes away.
    fetch_from(column_source{statement, index}, family, out);
}

void fetch_value(sqlite3_value* value, column_family family, fetched_value& out) {
    fetch_from(value_source{value}, family, out);
}

}  // namespace tally::store
