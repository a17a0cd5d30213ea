/*
 * Opens the database anew for each operation and closes it through a smart pointer, so no
 * connection outlives a call. An SQLite failure is turned into text while its connection is still
 * open, and the path is put in front of it. Single inserts go through run with bound values and
 * rely on SQLite's implicit transaction, while init_database and fill_demo put their statements
 * between BEGIN IMMEDIATE and COMMIT so that they take effect together.
 */
#include "tools/admin/admin_db.hpp"

#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <variant>
#include <vector>

#include "tools/admin/embedded_schema.hpp"
#include "tools/admin/password.hpp"

namespace tally::admin {
namespace fs = std::filesystem;
namespace {

struct close_db {
    // sqlite3_close_v2 puts off the closing while a statement is still open, where sqlite3_close
    // would refuse and leave the connection open.
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using db_ptr = std::unique_ptr<sqlite3, close_db>;

struct finalize_statement {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using statement_ptr = std::unique_ptr<sqlite3_stmt, finalize_statement>;

// The connection is null when SQLite could not allocate one, so there is nothing to ask. The text
// is copied because a later call on the connection may overwrite it.
std::string message_of(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : "out of memory";
    return message ? message : "unknown SQLite error";
}

std::optional<std::string> open(const fs::path& path, bool create, db_ptr& out) {
    sqlite3* raw = nullptr;
    // Without the create flag a missing file is an error and not a new, empty database.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Owned before rc is looked at: SQLite usually hands back a connection even when opening
    // fails, and that one must be closed too.
    out.reset(raw);
    if (rc != SQLITE_OK) return path.string() + ": " + message_of(raw);
    // Waits up to five seconds for another connection's lock before giving up as busy.
    sqlite3_busy_timeout(raw, 5000);
    return std::nullopt;
}

// sqlite3_exec runs every statement in the text, so a schema may hold several; run prepares only
// the first one of its text.
std::optional<std::string> exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return std::nullopt;
    std::string message = error ? error : message_of(db);
    sqlite3_free(error);
    return message;
}

using value = std::variant<std::int64_t, std::string_view>;

// Runs one statement with bound values to its end.
std::optional<std::string> run(sqlite3* db, std::string_view sql, const std::vector<value>& values) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        return message_of(db);
    // From here each early return finalizes the statement, after the message has been read.
    statement_ptr statement(raw);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // SQLite numbers its placeholders from 1.
        const int index = static_cast<int>(i) + 1;
        int rc;
        if (const auto* integer = std::get_if<std::int64_t>(&values[i])) {
            rc = sqlite3_bind_int64(raw, index, *integer);
        } else {
            const auto text = std::get<std::string_view>(values[i]);
            // SQLITE_TRANSIENT makes SQLite take its own copy, and the length is passed because a
            // view need not end in a zero byte.
            rc = sqlite3_bind_text(raw, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) return message_of(db);
    }
    int rc;
    // Rows are thrown away. Stepping ends at SQLITE_DONE or at an error, such as a broken
    // constraint.
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return message_of(db);
    return std::nullopt;
}

// Opening does not read the file's content, so a file that is not a database is found out here. A
// file of zero length counts as a database without tables.
std::optional<std::string> count_tables(sqlite3* db, bool& any) {
    sqlite3_stmt* raw = nullptr;
    const char* sql = "SELECT count(*) FROM sqlite_master WHERE type = 'table'";
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return message_of(db);
    statement_ptr statement(raw);
    if (sqlite3_step(raw) != SQLITE_ROW) return message_of(db);
    any = sqlite3_column_int64(raw, 0) > 0;
    return std::nullopt;
}

std::optional<std::string> read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read " + path.string();
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return std::nullopt;
}

}  // namespace

std::string schema_text(const fs::path& executable) {
    std::vector<fs::path> candidates{fs::path("database") / "schema.sql"};
    if (!executable.empty()) {
        std::error_code ec;
        // Resolves symbolic links, so a link to the tool elsewhere still leads to the project:
        // /p/build/tool gives /p/database/schema.sql.
        const fs::path real = fs::canonical(executable, ec);
        // the build directory sits in the project's root, and the tool in the build directory
        if (!ec) candidates.push_back(real.parent_path().parent_path() / "database" / "schema.sql");
    }
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        std::string text;
        // A candidate that cannot be opened is passed over for the next one.
        if (!read_file(candidate, text)) return text;
    }
    return std::string(embedded_schema);
}

std::optional<std::string> has_tables(const fs::path& path, bool& answer) {
    db_ptr db;
    if (auto error = open(path, false, db)) return error;
    if (auto error = count_tables(db.get(), answer)) return path.string() + ": " + *error;
    return std::nullopt;
}

std::optional<std::string> init_database(const fs::path& path, const std::string& schema) {
    std::error_code ec;
    // Noted before anything is created, because it decides at the end whether a failure may remove
    // the file.
    const bool existed = fs::exists(path, ec);
    if (existed) {
        bool tables = false;
        if (auto error = has_tables(path, tables)) return error;
        if (tables) return path.string() + " already holds tables; not overwriting it";
    } else if (path.has_parent_path() && !fs::exists(path.parent_path(), ec)) {
        // create_directories also returns false when there was nothing to create, so only ec tells
        // a failure.
        if (!fs::create_directories(path.parent_path(), ec) && ec)
            return "cannot create " + path.parent_path().string() + ": " + ec.message();
    }

    std::optional<std::string> failure;
    {
        // Lives in a block of its own so that the connection is closed before the file may be
        // removed.
        db_ptr db;
        failure = open(path, true, db);
        if (!failure) {
            // IMMEDIATE takes the write lock at once, so a busy database shows here and not
            // halfway through the schema.
            failure = exec(db.get(), "BEGIN IMMEDIATE;");
            if (!failure) {
                failure = exec(db.get(), schema);
                if (!failure) failure = exec(db.get(), "COMMIT;");
                // The result of the rollback is dropped, so the first failure stays the one
                // reported.
                if (failure) exec(db.get(), "ROLLBACK;");
            }
            if (failure) failure = path.string() + ": " + *failure;
        }
    }
    if (failure && !existed) fs::remove(path, ec);
    return failure;
}

std::optional<std::string> add_task(const fs::path& path, std::string_view name, std::int64_t points,
                                    std::int64_t& tid) {
    db_ptr db;
    if (auto error = open(path, false, db)) return error;
    if (auto error = run(db.get(), "INSERT INTO activities (name, points) VALUES (?, ?)", {name, points}))
        return path.string() + ": " + *error;
    // SQLite keeps this value per connection, so an insert by another process cannot change it.
    tid = sqlite3_last_insert_rowid(db.get());
    return std::nullopt;
}

std::optional<std::string> add_user(const fs::path& path, std::string_view name, std::string_view stored_password,
                                    std::string_view role, std::int64_t& uid) {
    db_ptr db;
    if (auto error = open(path, false, db)) return error;
    // The password text goes in as given; unlike fill_demo, this function hashes nothing.
    if (auto error = run(db.get(), "INSERT INTO users (name, password, role) VALUES (?, ?, ?)",
                         {name, stored_password, role}))
        return path.string() + ": " + *error;
    uid = sqlite3_last_insert_rowid(db.get());
    return std::nullopt;
}

std::optional<std::string> fill_demo(const fs::path& path) {
    static const std::pair<std::string_view, std::int64_t> tasks[] = {
        {"Wash the dishes", 10}, {"Take out the rubbish", 5}, {"Vacuum the living room", 15},
        {"Water the plants", 3}, {"Cook dinner", 20},
    };
    static const demo_user users[] = {
        {"alice", "alice-pass", "admin"},
        {"bob", "bob-pass", "member"},
        {"carol", "carol-pass", "member"},
    };

    // hashing is slow on purpose: do it before the write transaction starts
    std::vector<std::string> hashes;
    // Fills hashes in the order of users, since the insert loop pairs them by index.
    for (const auto& user : users) {
        auto hashed = hash_password(user.password);
        if (!hashed) return "cannot hash a password (out of memory)";
        hashes.push_back(std::move(*hashed));
    }

    db_ptr db;
    if (auto error = open(path, false, db)) return error;
    // failure is carried through the steps below: the first one stops both loops and skips the
    // COMMIT.
    std::optional<std::string> failure = exec(db.get(), "BEGIN IMMEDIATE;");
    for (const auto& [name, points] : tasks) {
        if (failure) break;
        failure = run(db.get(), "INSERT INTO activities (name, points) VALUES (?, ?)", {name, points});
    }
    for (std::size_t i = 0; i < std::size(users) && !failure; ++i)
        failure = run(db.get(), "INSERT INTO users (name, password, role) VALUES (?, ?, ?)",
                      {users[i].name, hashes[i], users[i].role});
    if (!failure) failure = exec(db.get(), "COMMIT;");
    if (failure) {
        // Also reached when BEGIN itself failed; the rollback then has nothing to undo and its
        // error is ignored.
        exec(db.get(), "ROLLBACK;");
        return path.string() + ": " + *failure;
    }
    return std::nullopt;
}

}  // namespace tally::admin
