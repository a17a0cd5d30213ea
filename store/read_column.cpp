/*
 * Copies an integer or a text straight from SQLite when the stored type, the column's family and
 * the destination agree, and otherwise falls through to fetching and converting.
 */
#include "store/read_column.hpp"

#include <sqlite3.h>

#include "store/convert.hpp"

namespace tally::store {

result<void> read_column(sqlite3_stmt* statement, int index, column_family family, const destination& dest,
                         fetched_value& scratch) {
    // Asked first: SQLite leaves the type undefined once a value has been converted.
    const int type = sqlite3_column_type(statement, index);
    if (type == SQLITE_INTEGER && family == column_family::plain) {
        if (auto* const* number = std::get_if<std::int64_t*>(&dest)) {
            **number = sqlite3_column_int64(statement, index);
            return {};
        }
    } else if (type == SQLITE_TEXT && family != column_family::date_typed) {
        if (auto* const* text = std::get_if<std::string*>(&dest)) {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
            // Asked after the text, so that it counts the UTF-8 bytes; passing the size keeps
            // embedded zero bytes.
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
            (*text)->assign(bytes ? bytes : "", size);
            return {};
        }
    }
    fetch_column(statement, index, family, scratch);
    return convert_into(scratch, dest);
}

}  // namespace tally::store
