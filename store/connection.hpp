#pragma once
// One SQLite connection of the pool, with the prepared forms it keeps. Internal to the store.
//
// A connection is lent to one operation (or one open result set) at a time, or idle in the pool. It
// is opened without SQLite's own per-connection mutex (SQLITE_OPEN_NOMUTEX), so only the thread it is
// lent to may touch it: its handle, its forms and its flags. The pool's lock orders one borrower's
// use before the next one's. mark_use() marks every use, so that ThreadSanitizer reports two threads
// that use one connection without that order (SQLite itself is not instrumented, so its own races
// would go unseen).
//
// Prepared forms are kept for the life of the connection, keyed by their SQL text, and reset (not
// finalized) after each use, so a statement is compiled once per connection.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/store_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tally::store::detail {

class connection {
public:
    // Forms kept at most; past that the least recently used one is finalized.
    static constexpr std::size_t max_forms = 32;

    connection(sqlite3* handle, bool read_only) : handle_(handle), read_only_(read_only) {}
    ~connection();  // finalizes the kept forms and closes the handle
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // The SQLite handle. Requires: the caller borrows the connection.
    sqlite3* handle() {
        mark_use();
        return handle_;
    }

    // A plain write on every use: the race ThreadSanitizer can see, standing for the ones inside
    // SQLite. Each call of the store's that steps a statement of the connection marks it.
    void mark_use() { ++uses_; }

    // The kept form of `sql`, prepared now when there is none. Fails with SQLite's refusal of the
    // text (nothing is kept then), or when the text holds no statement.
    // Requires: the caller borrows the connection; the form is reset (no open walk on it).
    result<sqlite3_stmt*> form(std::string_view sql);

    // The store error for a call that answered `rc`, noting what it says about the connection: one
    // that answered SQLITE_READONLY is not kept, and one whose call failed has its file checked
    // (has it moved?) before it is kept.
    store_error failure(int rc);

    // Whether the database file the connection opened is no longer the one at its path (replaced,
    // renamed or removed). Costs one stat(2).
    bool file_has_moved();

    // Whether the pool may keep it for another operation: opened read-write, never answered
    // SQLITE_READONLY, has no transaction open, and (after a failure) still on its path's file.
    bool worth_keeping();

    std::size_t kept_forms() const { return forms_.size(); }

private:
    struct kept_form {
        std::string sql;
        sqlite3_stmt* statement = nullptr;
        std::uint64_t last_use = 0;
    };

    sqlite3* handle_;
    bool read_only_;              // SQLite opened the file read-only (no write permission then)
    bool answered_read_only_ = false;
    bool failed_ = false;         // a call failed since the file was last checked
    std::uint64_t uses_ = 0;
    std::uint64_t clock_ = 0;     // counts form() calls: the order of use among the forms
    std::vector<kept_form> forms_;
};

// Opens `data_source` read-write, creating a missing file (flags READWRITE, CREATE, NOMUTEX, URI) and
// runs the set-up pragmas: busy_timeout 5000, locking_mode NORMAL, synchronous NORMAL. Fails with
// "sqlite library was not compiled for thread-safe operation" when SQLite lacks thread safety, else
// with SQLite's error. On failure nothing stays open.
result<std::shared_ptr<connection>> set_up_connection(const std::string& data_source);

}  // namespace tally::store::detail
