#pragma once
// One SQLite connection of tally-admin on a ledger's database file, with statements run by bound
// arguments only. Every failure is an admin_error whose text starts with the file's path.
// Not thread-safe: one command uses it on one thread.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/admin/admin_error.hpp"

namespace tally::admin {

// A value bound to a "?" placeholder: a whole number, a text, or NULL.
using bound = std::variant<std::int64_t, std::string_view, std::monostate>;
inline constexpr std::monostate null_value{};

// A row as the walk gives it; the texts are copies, NULL reads as an empty text.
class row_view {
public:
    explicit row_view(sqlite3_stmt* statement) : statement_(statement) {}
    int columns() const { return sqlite3_column_count(statement_); }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string text(int column) const;
    sqlite3_value* value(int column) const { return sqlite3_column_value(statement_, column); }

private:
    sqlite3_stmt* statement_;
};

class ledger {
public:
    enum class access { read_only, read_write };

    // Opens the database file at `path`. A missing file is a failure that says how to make one (no
    // file is created), as is a file that holds no table yet.
    static base::expected<ledger, admin_error> open(const std::filesystem::path& path, access how);
    // Opens the database file at `path`, creating an empty one when there is none; tables or not.
    static base::expected<ledger, admin_error> open_or_create(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    sqlite3* handle() const { return db_.get(); }

    // Runs SQL text without arguments (several statements may follow each other).
    done exec(std::string_view sql);
    // Runs one statement to its end; gives the count of rows it changed.
    base::expected<std::int64_t, admin_error> run(std::string_view sql, std::initializer_list<bound> args = {});
    // Runs one query and hands each row to `each`, in the order SQLite yields them.
    done each_row(std::string_view sql, std::initializer_list<bound> args, const std::function<void(const row_view&)>& each);
    // The single integer that a query such as "SELECT count(*) ..." gives.
    base::expected<std::int64_t, admin_error> integer(std::string_view sql, std::initializer_list<bound> args = {});
    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
    // How many tables the file holds (none in a new or empty file).
    base::expected<std::int64_t, admin_error> table_count();
    // What SQLite's integrity check finds wrong with the file, one problem an entry, and last the
    // failure that stopped it early (a page it cannot read); none for a sound file.
    std::vector<std::string> integrity_problems();

    // The connection's last error as a failure: "PATH: message", and for a damaged file what to do.
    base::unexpected<admin_error> error() const;

private:
    struct close_db {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    ledger(std::filesystem::path path, sqlite3* db) : path_(std::move(path)), db_(db) {}
    static base::expected<ledger, admin_error> open_with(const std::filesystem::path& path, int flags);

    std::filesystem::path path_;
    std::unique_ptr<sqlite3, close_db> db_;
};

// What to do about the damaged database file at `path`: "restore the last backup, or ...".
std::string damaged_file_advice(const std::filesystem::path& path);
// The same as a note after a failure: " (the file is damaged: restore the last backup, or ...)".
std::string damaged_file_note(const std::filesystem::path& path);

// A write transaction (BEGIN IMMEDIATE, so that it waits for the service's writers up front rather
// than failing half-way). Rolled back on destruction unless committed.
class write_transaction {
public:
    static base::expected<write_transaction, admin_error> begin(ledger& db);
    write_transaction(write_transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    write_transaction& operator=(write_transaction&&) = delete;
    ~write_transaction();
    done commit();

private:
    explicit write_transaction(ledger* db) : db_(db) {}
    ledger* db_;
};

}  // namespace tally::admin
