#include "store/connection.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "store/statement_core.hpp"

namespace tally::store::detail {

result<std::shared_ptr<connection>> set_up_connection(const std::string& data_source, std::uint64_t id) {
    if (sqlite3_threadsafe() == 0)
        return std::unexpected(own_error("sqlite library was not compiled for thread-safe operation"));

    sqlite3* handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI;
    int rc = sqlite3_open_v2(data_source.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        store_error error = failure_from(handle, rc);
        sqlite3_close_v2(handle);
        return std::unexpected(std::move(error));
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
            return std::unexpected(std::move(error));
        }
    }

    auto conn = std::make_shared<connection>();
    conn->handle = handle;
    conn->id = id;
    return conn;
}

void finalize_form(connection& conn, sqlite3_stmt* statement) {
    auto at = std::find_if(conn.forms.begin(), conn.forms.end(),
                           [statement](const connection::form& f) { return f.statement == statement; });
    if (at != conn.forms.end()) conn.forms.erase(at);
    sqlite3_finalize(statement);
}

void close_connection(connection& conn) {
    for (connection::form& f : conn.forms) {
        if (auto owner = f.owner.lock()) forget_connection(*owner, conn.id);
        sqlite3_finalize(f.statement);
    }
    conn.forms.clear();
    conn.finalize_pending.clear();  // every pending form was among `forms`
    // every statement made on it is finalized, so the handle closes at once rather than lingering
    sqlite3_close_v2(conn.handle);
    conn.handle = nullptr;
}

}  // namespace tally::store::detail
