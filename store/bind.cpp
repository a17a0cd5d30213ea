/*
 * Binds arguments to a prepared statement and runs it for a single step, without reading any row.
 * Binding comes first and its error is passed on, so nothing is stepped with a partial set of
 * arguments. Both paths take the error from the connection before resetting the statement.
 */
#include "store/bind.hpp"

#include <sqlite3.h>

#include <climits>
#include <string>

#include "store/connection.hpp"

namespace tally::store::detail {
namespace {

int bind_one(sqlite3_stmt* statement, int index, const argument& arg) {
    if (const auto* integer = std::get_if<std::int64_t>(&arg)) return sqlite3_bind_int64(statement, index, *integer);
    const std::string& text = std::get<std::string>(arg);
    // data() is never null, so even an empty text goes in as a text
    if (text.size() <= static_cast<std::size_t>(INT_MAX))
        return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

result<void> bind_arguments(connection& conn, sqlite3_stmt* statement, std::span<const argument> args) {
    // This is the largest placeholder index, not a count of marks: "?5" alone gives 5.
    const int placeholders = sqlite3_bind_parameter_count(statement);
    if (static_cast<std::size_t>(placeholders) != args.size())
        return base::unexpected(own_error("sql: expected " + std::to_string(placeholders) + " arguments, got " +
                                         std::to_string(args.size())));
    // SQLite refuses to bind to a statement that has been stepped and not reset.
    int rc = sqlite3_reset(statement);
    // SQLite numbers placeholders from 1, so args[0] goes to index 1. The first refusal ends the
    // loop.
    for (std::size_t i = 0; rc == SQLITE_OK && i < args.size(); ++i)
        rc = bind_one(statement, static_cast<int>(i) + 1, args[i]);
    if (rc != SQLITE_OK) {
        // Read before the reset, which may replace the connection's error message.
        store_error error = conn.failure(rc);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return base::unexpected(std::move(error));
    }
    return {};
}

result<exec_result> step_once(connection& conn, sqlite3_stmt* statement, std::span<const argument> args) {
    if (auto bound = bind_arguments(conn, statement, args); !bound) return base::unexpected(std::move(bound.error()));
    sqlite3* db = conn.handle();
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW || rc == SQLITE_OK) {
        // For a statement that changes no rows itself, such as a SELECT, both numbers still come
        // from earlier statements on this connection.
        exec_result outcome{sqlite3_changes(db), sqlite3_last_insert_rowid(db)};
        // a statement left on a row would hold a read of the file while its connection sits idle
        sqlite3_reset(statement);
        return outcome;
    }
    store_error error = conn.failure(rc);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return base::unexpected(std::move(error));
}

}  // namespace tally::store::detail
