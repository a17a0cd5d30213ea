#pragma once
// The failure value of every store operation, and the one place where a SQLite connection's state
// becomes one. Handlers pass the text on to a raised failure; the codes are for tests and tools.

#include <optional>
#include <string>

#include "base/expected.hpp"

struct sqlite3;

namespace tally::store {

struct store_error {
    std::string text;       // one line
    int code = 0;           // SQLite's primary result code; 0 for the layer's own errors ("sql: ...")
    int extended_code = 0;  // SQLite's extended result code; 0 for the layer's own errors

    bool operator==(const store_error&) const = default;
};

template <class T>
using result = base::expected<T, store_error>;

// Whether the error says that the database file is damaged, or is no database at all
// (SQLITE_CORRUPT, SQLITE_NOTADB): nothing but a backup mends that.
bool damaged_file(const store_error& e);

// An error of the access layer itself, with no SQLite code.
store_error own_error(std::string text);

// The connection's last error, or nothing when SQLite reports SQLITE_OK. The text is SQLite's message
// (its generic text for the code when the message is empty); for SQLITE_CANTOPEN and for I/O errors
// other than SQLITE_IOERR_NOMEM the operating system's reason follows, e.g.
// "unable to open database file: no such file or directory".
// Requires: the caller has the connection to itself (db may be null after a failed open).
std::optional<store_error> error_from(sqlite3* db);

// As error_from, for a call that answered `rc`: when the connection holds no error (SQLite does not
// record every refusal on the connection) the error is built from `rc` alone.
store_error failure_from(sqlite3* db, int rc);

}  // namespace tally::store
