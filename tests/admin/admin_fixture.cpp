#include "tests/admin/admin_fixture.hpp"

#include <sodium.h>
#include <sqlite3.h>

namespace tally::testing {

std::vector<std::string> column_texts(const std::filesystem::path& db, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << db << ": " << sqlite3_errmsg(handle);
        sqlite3_close(handle);
        return out;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(handle) << " in: " << sql;
    } else {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            out.emplace_back(text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0))) : "NULL");
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    return out;
}

bool verifies(const std::string& hash, const std::string& password) {
    if (sodium_init() < 0) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace tally::testing
