#include "tools/admin/check.hpp"

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "accounts/names.hpp"
#include "accounts/password.hpp"
#include "accounts/required_tables.hpp"
#include "base/ascii.hpp"
#include "store/convert.hpp"
#include "store/fetched_value.hpp"
#include "store/ledger_tables.hpp"
#include "tools/admin/commands.hpp"
#include "tools/admin/people.hpp"
#include "tools/admin/schedule.hpp"
#include "tools/admin/schema.hpp"
#include "tools/admin/text_rules.hpp"

namespace tally::admin {
namespace fs = std::filesystem;
namespace {

struct column_info {
    std::string name;
    std::string declared;  // as written
    bool primary_key = false;
};

// Whether the service can read `value`, stored in a column of `family`, as `kind`: the store's own
// fetch and conversion decide, so that check passes exactly the values that the service reads.
bool readable(sqlite3_value* value, store::column_family family, store::reads_as kind) {
    // The converted number or text is thrown away; only whether the conversion succeeds counts. A
    // kind other than integer is tried as text.
    store::fetched_value fetched;
    store::fetch_value(value, family, fetched);
    if (kind == store::reads_as::integer) {
        std::int64_t number = 0;
        return store::convert_into(fetched, number).has_value();
    }
    std::string text;
    return store::convert_into(fetched, text).has_value();
}

class checker {
public:
    explicit checker(ledger& db) : db_(db) {}

    std::vector<finding> run() {
        writable();
        integrity();
        version();
        std::set<std::string_view> readable_tables;
        for (const store::ledger_table& rule : store::ledger_tables)
            if (shape(rule) && values(rule)) readable_tables.insert(rule.name);
        users();
        tables_of_sessions();
        if (readable_tables.size() == std::size(store::ledger_tables)) {
            strays();
            settings();
            published();
        }
        return std::move(findings_);
    }

private:
    // The advice for a damaged file comes with the first finding that says so, not with each.
    void error(std::string text) {
        // The note is looked for inside the finished text, because messages from failed reads may
        // carry it as well as those built here. The first text that has it keeps it and sets
        // advised_; later ones get it cut out.
        const std::string note = damaged_file_note(db_.path());
        if (const std::size_t at = text.find(note); at != std::string::npos) {
            if (advised_) text.erase(at, note.size());
            advised_ = true;
        }
        findings_.push_back({finding::weight::error, std::move(text)});
    }
    void warning(std::string text) { findings_.push_back({finding::weight::warning, std::move(text)}); }

    // Whether the service, running as this user, could write the file: SQLite opens a file it may not
    // write read-only without a word, and makes its journal beside the file, in its directory.
    void writable() {
        const std::string user = "the user running this (uid " + std::to_string(::geteuid()) + ")";
        if (sqlite3_db_readonly(db_.handle(), "main") == 1) {
            error("the file is read-only for " + user + ": with sessions on every login fails, and every completion and "
                  "new task fails (give the service's user write access: chown or chmod " + quoted_path(db_.path()) + ")");
            return;
        }
        fs::path directory = db_.path().parent_path();
        if (directory.empty()) directory = ".";
        if (::access(directory.c_str(), W_OK | X_OK) != 0)
            error("the directory " + quoted_path(directory) + " cannot be written by " + user + ", and SQLite makes its "
                  "journal there: every write of the service fails (give the service's user write access to it)");
    }

    // One finding for each of the first problems SQLite's integrity check names.
    void integrity() {
        // A badly damaged file can yield a long list. With 13 problems, ten are printed in full
        // and one last finding says that 3 more exist.
        constexpr std::size_t most_shown = 10;
        const std::vector<std::string> problems = db_.integrity_problems();
        for (std::size_t i = 0; i < problems.size() && i < most_shown; ++i)
            error("SQLite's integrity check: " + quoted_value(problems[i]) + (i == 0 ? damaged_file_note(db_.path()) : ""));
        if (problems.size() > most_shown)
            error("SQLite's integrity check names " + std::to_string(problems.size() - most_shown) + " more problems");
    }

    // Whether the file is at the version that this tool makes; the service reads no version, so an
    // older or newer one is a warning.
    void version() {
        // If the version cannot be read, that becomes an error and only this stage ends; the
        // tables are still checked.
        auto form = form_of(db_);
        if (!form) {
            error(form.error().text);
            return;
        }
        const std::string latest = std::to_string(latest_version());
        // Two numbers are at play: form->recorded is what the file says of itself, form->version
        // is what it is taken to hold. A file that records 0 but already holds the latest version
        // needs only the number written, so the advice differs from that for a file whose tables
        // must be moved forward.
        if (needs_upgrade(*form)) {
            const std::string what = form->recorded == 0 ? "the file records no version (it was made before tally-admin "
                                                            "recorded them, and holds version 1)"
                                                          : "the file is at version " + std::to_string(form->recorded);
            warning(what + (form->version == latest_version()
                                ? "; tally-admin upgrade records version " + latest + " in it, after a backup"
                                : "; this tally-admin makes version " + latest +
                                      ": tally-admin upgrade moves it forward, after a backup"));
        } else if (form->recorded > latest_version()) {
            warning("the file records version " + std::to_string(form->recorded) + ", newer than this tally-admin knows (" +
                    latest + "): what the newer version needs is not checked");
        } else if (form->recorded < 0) {
            warning("the file records version " + std::to_string(form->recorded) + ", which no tally-admin makes");
        }
    }

    std::optional<std::vector<column_info>> columns_of(std::string_view table) {
        std::vector<column_info> columns;
        // Ordering by cid makes an index into the vector the column's position in the table, which
        // the comparisons by position in shape() and values() rely on.
        auto read = db_.each_row("SELECT name, type, pk FROM pragma_table_info(?) ORDER BY cid", {table},
                                 [&](const row_view& row) {
                                     columns.push_back({row.text(0), row.text(1), row.integer(2) > 0});
                                 });
        if (!read) {
            error(read.error().text);
            return std::nullopt;
        }
        return columns;
    }

    std::string wanted_columns(const store::ledger_table& rule) {
        std::string list;
        for (const store::ledger_column& c : rule.columns) list += (list.empty() ? "" : ", ") + std::string(c.name);
        return list;
    }

    // Whether the table has the columns the service reads, so that its rows can be read at all.
    bool shape(const store::ledger_table& rule) {
        const std::string table(rule.name);
        auto columns = columns_of(table);
        if (!columns) return false;
        if (columns->empty()) {
            error("there is no table " + table + ": " + std::string(rule.without_it) +
                  " (tally-admin init makes a database with its tables)");
            return false;
        }
        if (columns->size() != rule.columns.size()) {
            error("table " + table + " has " + std::to_string(columns->size()) + " columns; the service reads exactly " +
                  std::to_string(rule.columns.size()) + " by position (" + wanted_columns(rule) + "), so " +
                  std::string(rule.without_it) + ": rebuild it with these columns in this order");
            return false;
        }
        bool usable = true;
        for (std::size_t i = 0; i < rule.columns.size(); ++i) {
            const store::ledger_column& want = rule.columns[i];
            const column_info& have = (*columns)[i];
            const std::string where = "column " + std::to_string(i + 1) + " of table " + table;
            if (want.named && !base::iequals(have.name, want.name)) {
                error(where + " is " + quoted_value(have.name) + " where the service names " + std::string(want.name) + ": " +
                      std::string(rule.without_it) + " (ALTER TABLE " + table + " RENAME COLUMN ... puts it right)");
                usable = false;
            } else if (want.named_with_sessions && !base::iequals(have.name, want.name)) {
                warning(where + " is " + quoted_value(have.name) + " where the service with sessions on names " +
                        std::string(want.name) + ": with TALLY_SESSIONS=on no session of a user would be found (ALTER TABLE " +
                        table + " RENAME COLUMN ... puts it right)");
            }
            const store::column_family f = store::family_of(have.declared);
            if (want.kind == store::reads_as::integer && f != store::column_family::plain) {
                error(where + " (" + quoted_value(have.name) + ") is declared " + quoted_value(have.declared) +
                      ", so the service cannot read its numbers: " + std::string(rule.without_it) +
                      " (rebuild it declared INTEGER)");
                usable = false;
            } else if (want.as_sent && f == store::column_family::date_typed) {
                warning(where + " (time) is declared " + quoted_value(have.declared) +
                        ", so times read back rewritten, not as the clients sent them (rebuild it declared TEXT)");
            }
        }
        if (rule.insert_takes_row_id && !rowid_key(table, *columns)) {
            const std::string key(rule.columns.front().name);
            error("column 1 of table " + table + " is not an INTEGER PRIMARY KEY, so a row that the service adds "
                  "gets no " + key + " and the listing cannot read it: rebuild the table with " + key +
                  " INTEGER PRIMARY KEY");
            usable = false;
        }
        return usable;
    }

    // Whether the first column takes the row number on an insert that does not name it.
    bool rowid_key(const std::string& table, const std::vector<column_info>& columns) {
        // SQLite makes a column an alias of the row number only if it is the sole primary key
        // column and is declared exactly INTEGER, in any letter case. INT PRIMARY KEY fails the
        // last test, and PRIMARY KEY (a, b) gives keys == 2 and fails the first.
        int keys = 0;
        for (const column_info& c : columns) keys += c.primary_key ? 1 : 0;
        if (keys != 1 || !columns.front().primary_key || !base::iequals(columns.front().declared, "integer")) return false;
        // a table WITHOUT ROWID has no row number to take
        auto with_rowid = db_.integer("SELECT count(*) FROM pragma_table_list WHERE name = ? AND wr = 0", {table});
        // A query that fails counts as no row number too, so the caller then reports the key as
        // unusable.
        return with_rowid && *with_rowid == 1;
    }

    // Whether every value of the table reads as the service reads it.
    bool values(const store::ledger_table& rule) {
        const std::string table(rule.name);
        // The columns are fetched again for their declared types. Requires that shape() has
        // accepted the table: the callback below indexes this vector without checking its size.
        auto columns = columns_of(table);
        if (!columns) return false;
        // Faults are summed up per column, so a table with thousands of bad values gives at most
        // one finding for each column.
        struct tally_of_column {
            std::int64_t rows = 0;
            std::int64_t first_row = 0;
        };
        std::vector<tally_of_column> bad(rule.columns.size());
        // Counts rows from 1 in the order the walk meets them; it is not the rowid or a key, and
        // the findings print it as the row's number.
        std::int64_t row_number = 0;
        // SELECT * keeps the columns in table order, so position i here is position i in the rule.
        auto read = db_.each_row("SELECT * FROM \"" + table + "\"", {}, [&](const row_view& row) {
            ++row_number;
            for (std::size_t i = 0; i < rule.columns.size(); ++i) {
                if (readable(row.value(static_cast<int>(i)), store::family_of((*columns)[i].declared), rule.columns[i].kind))
                    continue;
                // The old count is compared before it grows, so only the first bad row sets
                // first_row. With bad values in rows 3 and 7, the column ends with rows 2 and
                // first_row 3.
                if (bad[i].rows++ == 0) bad[i].first_row = row_number;
            }
        });
        // A read that breaks off gives only its own error; what was tallied up to then is dropped,
        // as the counts would cover just part of the table.
        if (!read) {
            error(read.error().text);
            return false;
        }
        bool all_read = true;
        for (std::size_t i = 0; i < rule.columns.size(); ++i) {
            if (bad[i].rows == 0) continue;
            all_read = false;
            const store::ledger_column& c = rule.columns[i];
            const std::string count = bad[i].rows == 1 ? "1 row" : std::to_string(bad[i].rows) + " rows";
            error(count + " of table " + table + " (the first is row " + std::to_string(bad[i].first_row) +
                  ") hold in column " + std::to_string(i + 1) + " (" + std::string(c.name) + ") " +
                  (c.kind == store::reads_as::integer ? "what the service cannot read as a whole number"
                                               : "NULL, which the service cannot read as a text") +
                  ": " + std::string(rule.unreadable) + " (mend or delete them with the sqlite3 shell)");
        }
        return all_read;
    }

    void users() {
        struct user {
            std::int64_t uid;
            std::string name;
            bool hashed;
        };
        std::vector<user> all;
        // by position, as the login reads them: uid, name, password
        static constexpr const store::ledger_table& users_table = store::ledger_table_named("users");
        auto read = db_.each_row("SELECT * FROM users ORDER BY rowid", {}, [&](const row_view& row) {
            if (row.columns() == static_cast<int>(users_table.columns.size()))
                all.push_back({row.integer(0), row.text(1), row.text(2).starts_with(accounts::argon2id_prefix)});
        });
        if (!read) return;  // the table's own finding says why
        std::map<std::string, std::vector<std::int64_t>> by_name;
        for (const user& u : all) by_name[u.name].push_back(u.uid);
        for (const auto& [name, uids] : by_name) {
            if (uids.size() < 2) continue;
            std::string others;
            for (std::size_t i = 1; i < uids.size(); ++i) others += (i > 1 ? ", " : "") + std::to_string(uids[i]);
            error(std::to_string(uids.size()) + " users are named " + quoted_value(name) + " (uids " +
                  std::to_string(uids.front()) + ", " + others + "): only uid " + std::to_string(uids.front()) +
                  " can log in (tally-admin rename-user --uid UID NEW, or remove-user --uid UID)");
        }
        // names from before the rules for names, or made by hand: each that the rules would refuse, and
        // each pair that looks alike
        std::vector<accounts::look_alike_keys> keys;
        for (const user& u : all) {
            keys.push_back(accounts::look_alike_keys_of(u.name));
            auto rule = accounts::normalized_name(u.name);
            if (!rule)
                warning("user " + std::to_string(u.uid) + "'s name " + quoted_value(u.name) + " " + rule.error().why +
                        ", so it may show as another name or not at all: tally-admin rename-user --uid " +
                        std::to_string(u.uid) + " NEW");
            else if (*rule != u.name)
                warning("user " + std::to_string(u.uid) + "'s name " + quoted_value(u.name) + " is not in Unicode's composed "
                        "form, so a login typed on a keyboard may not match it: tally-admin rename-user --uid " +
                        std::to_string(u.uid) + " " + quoted_value(*rule) + " stores it composed");
        }
        for (std::size_t i = 0; i < all.size(); ++i)
            for (std::size_t j = i + 1; j < all.size(); ++j)
                if (all[i].name != all[j].name && accounts::looks_alike(keys[i], keys[j]))
                    warning("users " + std::to_string(all[i].uid) + " (" + quoted_value(all[i].name) + ") and " +
                            std::to_string(all[j].uid) + " (" + quoted_value(all[j].name) + ") have names that look alike, "
                            "so one can pass for the other in the names the page shows: tally-admin rename-user --uid UID NEW");
        for (const user& u : all) {
            if (u.hashed) continue;
            const bool unique = by_name[u.name].size() == 1;
            warning("user " + std::to_string(u.uid) + " (" + quoted_value(u.name) + ") has the password stored as typed: " +
                    (unique ? "tally-admin set-password " + quoted_value(u.name) : "tally-admin set-password --uid " + std::to_string(u.uid)) +
                    " stores it hashed");
        }
    }

    // The tables that the service needs with sessions on, read as its start reads them. A file at an
    // older version is told to be upgraded already; one at this version lacks them only when it was
    // made or mended by hand. A warning: the service without sessions needs none of them.
    void tables_of_sessions() {
        auto form = form_of(db_);
        if (!form || needs_upgrade(*form) || form->recorded > latest_version()) return;
        for (const accounts::required_table& t : accounts::required_tables())
            if (auto read = db_.each_row(t.probe, {}, [](const row_view&) {}); !read)
                warning("the table " + std::string(t.name) + " cannot be read (" + read.error().text +
                        "): with TALLY_SESSIONS=on the service does not start (make it as database/schema.sql does)");
    }

    // History rows whose uid no user has, or whose tid no task has: warnings, as they may be left from a
    // user or a task removed since; the service records and lists them like any other. Only when every
    // value of the three tables reads: an unreadable uid would name a user it is not.
    void strays() {
        constexpr std::size_t most_shown = 10;
        std::set<std::int64_t> uids, tids;
        // by position, as the service reads them
        if (!db_.each_row("SELECT * FROM users", {}, [&](const row_view& row) { uids.insert(row.integer(0)); })) return;
        // a removed user's completions are kept under their name
        auto former = db_.integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'former_users'");
        if (former && *former == 1 &&
            !db_.each_row("SELECT uid FROM former_users", {}, [&](const row_view& row) { uids.insert(row.integer(0)); }))
            return;
        if (!db_.each_row("SELECT * FROM activities", {}, [&](const row_view& row) { tids.insert(row.integer(0)); })) return;
        struct stray {
            std::int64_t rows = 0;
            std::int64_t first_row = 0;
        };
        std::map<std::int64_t, stray> by_uid, by_tid;
        std::int64_t row_number = 0;
        auto walked = db_.each_row("SELECT * FROM history", {}, [&](const row_view& row) {
            ++row_number;
            for (auto [column, known, found] : {std::tuple{0, &uids, &by_uid}, std::tuple{1, &tids, &by_tid}}) {
                const std::int64_t id = row.integer(column);
                if (known->contains(id)) continue;
                stray& s = (*found)[id];
                if (s.rows++ == 0) s.first_row = row_number;
            }
        });
        if (!walked) return;
        for (auto [what, found, owner] : {std::tuple{"uid", &by_uid, "user"}, std::tuple{"tid", &by_tid, "task"}}) {
            std::size_t shown_ones = 0;
            for (const auto& [id, s] : *found) {
                if (shown_ones++ == most_shown) break;
                const bool one = s.rows == 1;
                warning((one ? std::string("1 row") : std::to_string(s.rows) + " rows") + " of table history (the first is row " +
                        std::to_string(s.first_row) + ") " + (one ? "names " : "name ") + what + " " + std::to_string(id) +
                        ", which no " + owner + " has: left from a " + owner + " removed since, or recorded for none");
            }
            if (found->size() > most_shown)
                warning("table history names " + std::to_string(found->size() - most_shown) + " more " + what +
                        "s that no " + owner + " has");
        }
    }

    // What the page's Manage view sets for tasks (schema version 4), which the service keeps in step
    // with the tasks and the users: rows made by hand may not be. Each is a warning: the service reads
    // them only to show and to route completions, and Today shows a task of nobody's to nobody.
    void settings() {
        auto kept = db_.integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                                "('task_settings', 'task_people', 'approvals')");
        if (!kept || *kept != 3) return;
        const struct {
            std::string_view sql, what;
        } rules[] = {
            {"SELECT count(*), min(tid) FROM task_settings WHERE tid NOT IN (SELECT rowid FROM activities)",
             "of table task_settings naming a tid that no task has (the first: tid "},
            {"SELECT count(*), min(tid) FROM task_people WHERE tid NOT IN (SELECT rowid FROM activities)",
             "of table task_people naming a tid that no task has (the first: tid "},
            {"SELECT count(*), min(uid) FROM task_people WHERE uid NOT IN (SELECT uid FROM users)",
             "of table task_people naming a uid that no user has, whose the task can never be (the first: uid "},
            {"SELECT count(*), min(tid) FROM task_settings WHERE assign <> 'anyone' AND retired IS NULL AND tid NOT IN "
             "(SELECT tid FROM task_people WHERE uid IN (SELECT uid FROM users))",
             "of table task_settings giving a task to people of whom none is a user, so that it is nobody's (the first: tid "},
            {"SELECT count(*), min(id) FROM approvals WHERE uid NOT IN (SELECT uid FROM users) OR taskid NOT IN "
             "(SELECT rowid FROM activities)",
             "of table approvals naming a user or a task that is not there, which cannot be approved (the first: id "},
        };
        for (const auto& rule : rules) {
            std::int64_t rows = 0, first = 0;
            if (!db_.each_row(rule.sql, {}, [&](const row_view& row) {
                    rows = row.integer(0);
                    first = row.integer(1);
                }))
                return;
            if (rows == 0) continue;
            warning((rows == 1 ? std::string("1 row ") : std::to_string(rows) + " rows ") + std::string(rule.what) +
                    std::to_string(first) + "), left from a change made by hand: the page's Manage view sets the task anew");
        }
    }

    // The files that tally-admin publishes for the page, beside the database's directory: each that is
    // there must say what the database says, or the page shows other names or rhythms (after a restore
    // by hand, say). A file that is not there is not looked for: the page does without it.
    void published() {
        const auto names = people_file_for(db_.path());
        if (!names) return;
        auto people = published_people(db_);
        if (!people) return;
        const auto differs = [](const std::filesystem::path& file, const std::string& want) {
            std::ifstream in(file, std::ios::binary);
            if (!in) return false;
            const std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return have != want;
        };
        if (differs(*names, people_json(std::move(*people))))
            warning(quoted_path(*names) + " does not name the users as the database does, so the page shows other names: "
                    "tally-admin publish-names writes it again");
        auto schedules = read_schedules(db_);
        if (schedules && differs(names->parent_path() / "schedule.json", schedule_json(*schedules)))
            warning(quoted_path(names->parent_path() / "schedule.json") + " does not hold the schedules of the database, so "
                    "the page shows other rhythms: tally-admin publish-names writes it again");
    }

    ledger& db_;
    std::vector<finding> findings_;
    // Whether a finding has already carried the advice for a damaged file; only error() reads or
    // sets it.
    bool advised_ = false;
};

}  // namespace

std::vector<finding> check_ledger(ledger& db) { return checker(db).run(); }

// A name that the store's list does not have gives 0, which shape_problem would then compare
// against as if it were a real count.
int columns_read(std::string_view table) {
    for (const store::ledger_table& t : store::ledger_tables)
        if (t.name == table) return static_cast<int>(t.columns.size());
    return 0;
}

// Compares the number of columns alone, so a command can refuse a table before reading by
// position; names, types and values are left to the full check.
std::optional<std::string> shape_problem(const std::filesystem::path& db, std::string_view table, int columns) {
    const int wanted = columns_read(table);
    if (columns == wanted) return std::nullopt;
    return quoted_path(db) + ": table " + std::string(table) + " has " + std::to_string(columns) +
           " columns where the service reads " + std::to_string(wanted) + " (tally-admin check says what to do)";
}

done check_command(const invocation& call) {
    if (auto ok = expect_arguments(call, 0, ""); !ok) return ok;
    // opened as the service opens it, for writing, so that a file it could only read is found
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    const std::vector<finding> findings = check_ledger(*db);
    int errors = 0, warnings = 0;
    for (const finding& f : findings) {
        const bool is_error = f.how == finding::weight::error;
        (is_error ? errors : warnings) += 1;
        std::cout << (is_error ? "error: " : "warning: ") << f.text << "\n";
    }
    const auto counted = [](int n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); };
    if (findings.empty()) std::cout << quoted_path(call.db) << ": no problems found\n";
    else std::cout << quoted_path(call.db) << ": " << counted(errors, "error") << ", " << counted(warnings, "warning") << "\n";
    if (errors > 0) return failure("the service would fail on " + quoted_path(call.db));
    return {};
}

}  // namespace tally::admin
