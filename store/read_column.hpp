#pragma once
// Reading one column of the current row into a row's destination: fetching (fetched_value.hpp), then
// converting (convert.hpp). Its own file so that fetching knows nothing of conversion and conversion
// only of fetched values. Internal to the store.

#include "store/arguments.hpp"
#include "store/fetched_value.hpp"
#include "store/store_error.hpp"

struct sqlite3_stmt;

namespace tally::store {

// Column `index` of the current row converted into `dest`, with the outcome of fetch_column and then
// convert_into, failure texts included. An integer into an integer and a text into a text, in a
// column that is not date-typed, go straight from SQLite into the destination, which saves a copy and
// the fetched value's bookkeeping for the usual rows; the other cases fetch into `scratch` (whose
// buffers are reused) and convert from there.
// Requires: the statement is on a row.
result<void> read_column(sqlite3_stmt* statement, int index, column_family family, const destination& dest,
                         fetched_value& scratch);

}  // namespace tally::store
