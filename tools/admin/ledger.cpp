/*
 * Runs the tool's SQLite work over one connection and turns SQLite's failures into texts that name
 * the database file. Statements with arguments or rows go through each_row, on which run, integer
 * and the integrity check are built; exec takes plain SQL such as the transaction commands.
 * Failure texts come from the connection's last error, so they must be built before another call
 * on it replaces that error. A write_transaction borrows its ledger, which must outlive it and
 * stay in place.
 */
#include "tools/admin/ledger.hpp"

#include <memory>

#include "tools/admin/text_rules.hpp"

namespace tally::admin {
namespace fs = std::filesystem;

namespace {

struct finalize_statement {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using statement_ptr = std::unique_ptr<sqlite3_stmt, finalize_statement>;

// Waits as long as the service's own statements do for a lock that another connection holds.
constexpr int busy_wait_ms = 5000;

}  // namespace

// SQL NULL becomes an empty string. The length is asked for after the conversion to text, as
// SQLite requires, and keeps any zero bytes inside the value.
std::string row_view::text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (!bytes) return {};
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

// SQLite usually hands back a connection even when opening fails, and its message is read from
// there. So the ledger takes `raw` before `rc` is looked at; a null `raw` means memory ran out.
base::expected<ledger, admin_error> ledger::open_with(const fs::path& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    ledger db(path, raw);
    if (rc != SQLITE_OK) return db.error();
    sqlite3_busy_timeout(raw, busy_wait_ms);
    sqlite3_extended_result_codes(raw, 1);
    return db;
}

base::expected<ledger, admin_error> ledger::open(const fs::path& path, access how) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        return failure(quoted_path(path) + " does not exist (tally-admin init makes a database; --db names another file)");
    auto db = open_with(path, how == access::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    if (!db) return db;
    // SQLite reads the file only when a statement needs it, so this first query is also what finds
    // a file that is not a database.
    auto tables = db->table_count();
    if (!tables) return base::unexpected(tables.error());
    if (*tables == 0) return failure(quoted_path(path) + " holds no tables (tally-admin init makes them)");
    return db;
}

base::expected<ledger, admin_error> ledger::open_or_create(const fs::path& path) {
    return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

base::unexpected<admin_error> ledger::error() const {
    const char* message = db_ ? sqlite3_errmsg(db_.get()) : nullptr;
    std::string text = quoted_path(path_) + ": " + (message ? message : "out of memory");
    const int code = db_ ? sqlite3_errcode(db_.get()) : SQLITE_NOMEM;
    if (code == SQLITE_CORRUPT) text += damaged_file_note(path_);
    // a file that was never a database says the same: the advice holds only if it is the right one
    if (code == SQLITE_NOTADB) text += " (if it is the right file, it is damaged: " + damaged_file_advice(path_) + ")";
    return failure(std::move(text));
}

std::string damaged_file_note(const fs::path& path) { return " (the file is damaged: " + damaged_file_advice(path) + ")"; }

std::string damaged_file_advice(const fs::path& path) {
    return "restore the last backup, or save what SQLite can still read with its shell: "
           "sqlite3 " + quoted_path(path) + " .recover | sqlite3 recovered.db";
}

done ledger::exec(std::string_view sql) {
    // sqlite3_exec needs a terminated string, which a string_view does not promise.
    const std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    std::string reason = message ? message : sqlite3_errmsg(db_.get());
    sqlite3_free(message);
    const int code = sqlite3_errcode(db_.get());
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return error();
    return failure(quoted_path(path_) + ": " + reason);
}

// Runs only the first statement in `sql`. The row_view given to `each` is good only during that
// call, since the next step replaces the row.
done ledger::each_row(std::string_view sql, std::initializer_list<bound> args,
                      const std::function<void(const row_view&)>& each) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        return error();
    // Owns the statement from here on, so it is finalized on every return and also when `each`
    // throws.
    statement_ptr statement(raw);
    int index = 1;
    for (const bound& arg : args) {
        int rc;
        if (const auto* integer = std::get_if<std::int64_t>(&arg)) {
            rc = sqlite3_bind_int64(raw, index, *integer);
        } else if (std::holds_alternative<std::monostate>(arg)) {
            rc = sqlite3_bind_null(raw, index);
        } else {
            const auto text = std::get<std::string_view>(arg);
            // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
            rc = sqlite3_bind_text64(raw, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        if (rc != SQLITE_OK) return error();
        ++index;
    }
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) each(row_view(raw));
    if (rc != SQLITE_DONE) return error();
    return {};
}

base::expected<std::int64_t, admin_error> ledger::run(std::string_view sql, std::initializer_list<bound> args) {
    if (auto ran = each_row(sql, args, [](const row_view&) {}); !ran) return base::unexpected(ran.error());
    // Counts the rows of the latest INSERT, UPDATE or DELETE; other statements leave the earlier
    // number standing.
    return sqlite3_changes64(db_.get());
}

// Gives 0 when the query has no rows, and the last row's value when it has several.
base::expected<std::int64_t, admin_error> ledger::integer(std::string_view sql, std::initializer_list<bound> args) {
    std::int64_t value = 0;
    if (auto ran = each_row(sql, args, [&](const row_view& row) { value = row.integer(0); }); !ran)
        return base::unexpected(ran.error());
    return value;
}

base::expected<std::int64_t, admin_error> ledger::table_count() {
    return integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table'");
}

// A row may hold several lines, split here with their heading dropped. A check that could not run
// adds its error as a problem, so an empty list means that it ran and reported nothing.
std::vector<std::string> ledger::integrity_problems() {
    std::vector<std::string> problems;
    auto read = each_row("PRAGMA integrity_check", {}, [&](const row_view& row) {
        const std::string lines = row.text(0);
        if (lines == "ok") return;
        for (std::size_t at = 0; at < lines.size();) {
            std::size_t end = lines.find('\n', at);
            if (end == std::string::npos) end = lines.size();
            const std::string line = lines.substr(at, end - at);
            if (!line.empty() && !line.starts_with("*** in database")) problems.push_back(line);
            at = end + 1;
        }
    });
    if (!read) problems.push_back(sqlite3_errmsg(db_.get()));
    return problems;
}

base::expected<write_transaction, admin_error> write_transaction::begin(ledger& db) {
    // IMMEDIATE takes the write lock at the start, so what is read inside the transaction cannot
    // be changed by another connection before the write.
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return base::unexpected(begun.error());
    return write_transaction(&db);
}

write_transaction::~write_transaction() {
    if (db_) sqlite3_exec(db_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

done write_transaction::commit() {
    // Clearing db_ first keeps the destructor from rolling back after this; commit may therefore
    // be called only once.
    ledger* db = std::exchange(db_, nullptr);
    if (auto committed = db->exec("COMMIT"); !committed) {
        // A failed COMMIT, on a busy database for instance, can leave the transaction open. The
        // error text is already held in `committed`, so the rollback cannot overwrite it.
        sqlite3_exec(db->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        return committed;
    }
    return {};
}

}  // namespace tally::admin
