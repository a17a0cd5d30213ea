/*
 * Turns a connection's last SQLite error, or failing that a bare result code, into a store error
 * value.
 */
#include "store/store_error.hpp"

#include <sqlite3.h>

#include "base/system_error.hpp"

namespace tally::store {

bool damaged_file(const store_error& e) { return e.code == SQLITE_CORRUPT || e.code == SQLITE_NOTADB; }

store_error own_error(std::string text) { return store_error{std::move(text), 0, 0}; }

std::optional<store_error> error_from(sqlite3* db) {
    // For a null db SQLite answers SQLITE_NOMEM, so an open that left no handle still yields an
    // error.
    const int code = sqlite3_errcode(db);
    if (code == SQLITE_OK) return std::nullopt;
    const int extended = sqlite3_extended_errcode(db);
    int system_errno = 0;
    if (code == SQLITE_CANTOPEN || (code == SQLITE_IOERR && extended != SQLITE_IOERR_NOMEM))
        system_errno = sqlite3_system_errno(db);
    const char* message = sqlite3_errmsg(db);
    std::string text = (message && *message) ? message : sqlite3_errstr(code);
    if (system_errno != 0) {
        text += ": ";
        text += base::system_error_text(system_errno);
    }
    return store_error{std::move(text), code, extended};
}

store_error failure_from(sqlite3* db, int rc) {
    if (auto error = error_from(db)) return std::move(*error);
    // The low byte of an extended code is its primary code: 266 (SQLITE_IOERR_READ) gives 10
    // (SQLITE_IOERR).
    return store_error{sqlite3_errstr(rc), rc & 0xff, rc};
}

}  // namespace tally::store
