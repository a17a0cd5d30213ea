/*
 * Reaches the database file through plain SQLite calls, each helper opening and closing its own
 * connection, so results come from the file and not from the pool under test. SQL errors become
 * test failures. Descriptors are counted from the links in /proc/self/fd, which ties the helpers
 * to Linux.
 */
#include "tests/store/store_fixture.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tally::store::testing {

void exec_sql(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK) << sqlite3_errmsg(db);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    // Checked last because a failed ASSERT returns at once, which would skip the free and the
    // close.
    ASSERT_EQ(rc, SQLITE_OK) << message << "\nin: " << sql;
}

std::vector<std::string> column_texts(const fs::path& file, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in: " << sql;
    } else {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            if (sqlite3_column_type(statement, 0) == SQLITE_NULL) {
                out.emplace_back("NULL");
            } else {
                // The text is fetched before its length, since fetching may convert the value; the
                // explicit length keeps embedded zero bytes.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                out.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
            }
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

std::size_t descriptors_on(const fs::path& file) {
    std::error_code ec;
    // The links in /proc show resolved absolute paths, so the wanted path is resolved too.
    const fs::path wanted = fs::weakly_canonical(file, ec);
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        const fs::path target = fs::read_symlink(entry.path(), link_ec);
        if (!link_ec && target == wanted) ++count;
    }
    return count;
}

}  // namespace tally::store::testing
