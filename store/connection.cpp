#include "store/connection.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace tally::store::detail {

connection::~connection() {
    for (kept_form& f : forms_) sqlite3_finalize(f.statement);
    // every statement made on it is finalized, so the handle closes at once rather than lingering
    sqlite3_close_v2(handle_);
}

result<sqlite3_stmt*> connection::form(std::string_view sql) {
    mark_use();
    const std::uint64_t now = ++clock_;
    for (kept_form& f : forms_) {
        if (f.sql == sql) {
            f.last_use = now;
            return f.statement;
        }
    }

    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &statement, nullptr);
    if (rc != SQLITE_OK) return base::unexpected(failure(rc));
    if (statement == nullptr) return base::unexpected(own_error("sql: the statement text holds no statement"));
    if (forms_.size() >= max_forms) {
        auto oldest = std::min_element(forms_.begin(), forms_.end(),
                                       [](const kept_form& a, const kept_form& b) { return a.last_use < b.last_use; });
        sqlite3_finalize(oldest->statement);
        forms_.erase(oldest);
    }
    forms_.push_back({std::string(sql), statement, now});
    return statement;
}

store_error connection::failure(int rc) {
    mark_use();
    store_error error = failure_from(handle_, rc);
    failed_ = true;
    if (error.code == SQLITE_READONLY) answered_read_only_ = true;
    return error;
}

bool connection::file_has_moved() {
    mark_use();
    int moved = 0;
    // a VFS that cannot tell answers SQLITE_NOTFOUND and leaves `moved` at 0
    sqlite3_file_control(handle_, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
    return moved != 0;
}

bool connection::worth_keeping() {
    mark_use();
    if (read_only_ || answered_read_only_) return false;
    // a transaction left open would keep its locks while the connection sits idle
    if (sqlite3_get_autocommit(handle_) == 0) return false;
    if (failed_) {
        if (file_has_moved()) return false;
        failed_ = false;
    }
    return true;
}

result<std::shared_ptr<connection>> set_up_connection(const std::string& data_source) {
    if (sqlite3_threadsafe() == 0)
        return base::unexpected(own_error("sqlite library was not compiled for thread-safe operation"));

    sqlite3* handle = nullptr;
    // no mutex of SQLite's own: the pool lends a connection to one thread at a time
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    int rc = sqlite3_open_v2(data_source.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        store_error error = failure_from(handle, rc);
        sqlite3_close_v2(handle);
        return base::unexpected(std::move(error));
    }

    // the journal mode stays as the file has it; nothing else is set
    static constexpr const char* set_up[] = {
        "PRAGMA busy_timeout = 5000;",
        "PRAGMA locking_mode = NORMAL;",
        "PRAGMA synchronous = NORMAL;",
    };
    for (const char* pragma : set_up) {
        rc = sqlite3_exec(handle, pragma, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            store_error error = failure_from(handle, rc);
            sqlite3_close_v2(handle);
            return base::unexpected(std::move(error));
        }
    }
    // SQLite falls back to read-only without a word when the file may not be written
    const bool read_only = sqlite3_db_readonly(handle, "main") == 1;
    return std::make_shared<connection>(handle, read_only);
}

}  // namespace tally::store::detail
